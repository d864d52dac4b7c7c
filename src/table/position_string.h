// Position values: the bytes a program keeps to come back to a record.
//
//   file order   off width  meaning
//                  0   4    current record number, little-endian
//   key order    off width  meaning
//                  0   4    current record number, little-endian
//                  4   n    the record's key value in that key (n = key
//                           length), as filed in the key
// Both are empty when no record is current; the key form is also empty
// when the current record has no entry in the key (all components null in
// a key that leaves them out).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vdl/abi.h"

namespace vdl::keys {

std::string filePositionValue(const Drv_FCB* fcb);
std::string keyPositionValue(const Drv_FCB* fcb, const Drv_KCB* key);

// The same bytes without making a string: the key form (with `key`) views
// the key's current entry, the file form is written into `number` (4
// bytes) and viewed there.
std::string_view positionView(const Drv_FCB* fcb, const Drv_KCB* key, uint8_t* number);

}  // namespace vdl::keys
