// Watching a record: FILE_WATCH keeps the image of the next record read, and
// a change of that record fails with 89 when another process has changed it
// on disk in the meantime.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::datafile {

// Arms the watch of a shared file (allocating its image buffer once); a file
// that is not shared has no one to watch for. Answers 0, or 8 when the
// buffer cannot be had.
int32_t armWatch(Drv_FCB* fcb);

}  // namespace vdl::datafile
