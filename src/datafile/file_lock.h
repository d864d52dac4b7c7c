// The program's lock on a whole file: a bit in the header that other
// processes honour.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::datafile {

// One attempt to lock a shared file for this process: 0, 32 when another
// process has it locked. A file that is not shared needs no lock: 0.
int32_t lockFile(Drv_FCB* fcb);
// Gives back this process's lock; 0 when it holds none.
int32_t unlockFile(Drv_FCB* fcb);

}  // namespace vdl::datafile
