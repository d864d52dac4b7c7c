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

#include <string>

#include "vdl/abi.h"

namespace vdl::keys {

std::string filePositionValue(const Drv_FCB* fcb);
std::string keyPositionValue(const Drv_FCB* fcb, const Drv_KCB* key);

}  // namespace vdl::keys
