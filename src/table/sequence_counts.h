// Counting in a key: its number of entries and the place of the current
// record in it.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::keys {

// FILE_RECORDSk: the key's entry count, from its header read now.
int32_t keyEntryCount(Drv_FCB* fcb, Drv_KCB* key, uint32_t* count);
// FILE_POINTERk: the 1-based place of the current record in `key`; 0
// without a current record, the entry count when the record has no entry.
int32_t currentOrdinal(Drv_FCB* fcb, Drv_KCB* key, uint32_t* ordinal);

}  // namespace vdl::keys
