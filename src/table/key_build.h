// Rebuilding keys and indexes from the data file: FILE_BUILD (every key
// that is not an index), FILE_BUILDKEY (one key or index) and
// FILE_BUILDINDEX (an index from a component list given at run time).
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::table {

// Every key that is not an index. While FILE_PACK runs (currentOp), a file
// with deleted records is packed first (packRecords) and the build stops
// when that fails.
int32_t buildAllKeys(Drv_FCB* fcb);
int32_t buildKey(Drv_FCB* fcb, Drv_KCB* key);
int32_t buildIndex(Drv_FCB* fcb, Drv_KCB* key, const char* components);

}  // namespace vdl::table
