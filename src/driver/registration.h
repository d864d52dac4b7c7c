// The registration record's contents: names, capabilities, block sizes and
// the list of supported operations and field types.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vdl/abi.h"

namespace vdl::driver {

constexpr const char kDriverName[] = "Vandrel";
constexpr const char kLibraryName[] = "V60VDLX.DLL";
constexpr const char kNotice[] = "Vandrel table driver, (c) its authors";
constexpr const char kFormatName[] = "Vandrel 2.1";
constexpr const char kCompanionLibrary[] = "V60VDLSX.DLL";
constexpr uint32_t kCapabilityWord = 0x00BCE79Fu;
extern const uint8_t kCapabilityBytes[28];

// Count byte and 67 operation codes, then count byte and 9 field type codes.
extern const uint8_t kSupportedOperations[1 + 67 + 1 + 9];

// Fills a registration record naming `entry` as the entry function.
void fillRegistration(V21DrvReg& reg, void* entry);

}  // namespace vdl::driver
