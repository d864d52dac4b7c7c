// Reading one record through a key: by key value and by ordinal.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::keys {

// FILE_GETk: the record whose entry in `key` has the record buffer's key
// value (the first of equal ones). 35 when there is none.
int32_t getByKeyValue(Drv_FCB* fcb, Drv_KCB* key);
// FILE_GETkl: the record at 1-based place n of `key`. 35 below 1 or above
// the entry count.
int32_t getByOrdinal(Drv_FCB* fcb, Drv_KCB* key, int32_t n);

}  // namespace vdl::keys
