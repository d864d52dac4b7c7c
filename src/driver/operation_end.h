// What the format layer does at the end of every call on a file.
#pragma once

#include "vdl/abi.h"

namespace vdl::datafile {

// Forgets per-call caches, clears the operation under way and gives back a
// header lock byte this call still holds.
void endOperation(Drv_FCB* fcb);

}  // namespace vdl::datafile
