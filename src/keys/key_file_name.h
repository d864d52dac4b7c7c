// Names of key files: the data file's name with its extension replaced by
// "K" (a key) or "I" (an index) and two base-36 digits of the key number.
// Key 1 of CUST.DAT lives in CUST.K01, key 37 in CUST.K11, index 10 in
// CUST.I0A. Digits are 0-9 then A-Z; two digits reach key number 1295.
#pragma once

#include <array>
#include <cstdint>

#include "vdl/abi.h"

namespace vdl::keys {

constexpr uint32_t kMaxKeyFileNumber = 36 * 36 - 1;

// ".K01" and the like, NUL-terminated. Answers an empty text (first byte 0)
// for a key number above kMaxKeyFileNumber.
std::array<char, 5> keyFileExtension(uint32_t keyNumber, bool index);

// Puts the key file name of `dataFileName` together into `out` (outSize
// bytes) through the runtime's name completion. Answers 0, or
// VDL_E_NO_NAME (45) for an empty name, a key number that two digits cannot
// hold, or a result that does not fit.
int32_t makeKeyFileName(const char* dataFileName, uint32_t keyNumber, bool index, char* out, uint32_t outSize);

// The same for a key control block: its file's name, its key number and its
// index attribute.
int32_t makeKeyFileName(const Drv_KCB& key, char* out, uint32_t outSize);

}  // namespace vdl::keys
