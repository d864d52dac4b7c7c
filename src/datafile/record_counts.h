// The two counts of a table: its live records and its data file's size.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::datafile {

// Live records (recordCount - deletedCount) from a current header.
int32_t liveRecordCount(Drv_FCB* fcb, uint32_t* count);
// The data file's length in bytes: 0, or the C library error (below 19,
// else 5).
int32_t dataFileBytes(Drv_FCB* fcb, uint32_t* bytes);

}  // namespace vdl::datafile
