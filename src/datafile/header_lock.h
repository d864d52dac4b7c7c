// The one-byte header lock between processes and the header refresh built
// on it. Only a file opened shared (others may write) takes the lock and
// re-reads its header; any other file's header in memory stays right.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::datafile {

// Takes the lock byte (offset 0 of the data file), trying for one second.
// 0 (also when not shared or already held), 5 when another holds it.
int32_t takeHeaderLock(Drv_FCB* fcb);
void releaseHeaderLock(Drv_FCB* fcb);

enum class Refresh {
    Plain,  // re-read the header of a shared file
    Lock,   // re-read it under the header lock, kept to the end of the call
    Open,   // as Lock, and read the header of every file (used by open)
};

// Brings headerCopy up to date as the mode asks and refuses a file locked
// by another process: 5 during open, 32 otherwise. Read errors answer 36.
int32_t refreshHeader(Drv_FCB* fcb, Refresh mode);

}  // namespace vdl::datafile
