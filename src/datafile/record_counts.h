// The size of a table's data file (FILE_BYTES before any record was read).
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::datafile {

// The data file's length in bytes: 0, or the C library error (below 19,
// else 5).
int32_t dataFileBytes(Drv_FCB* fcb, uint32_t* bytes);

}  // namespace vdl::datafile
