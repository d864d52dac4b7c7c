// The driver's three process-wide locks, always taken in this order: the
// driver reader/writer lock, the global critical section (one operation of
// any thread at a time), the file-block critical section (only while a
// block pointer is read or blocks are built). Both critical sections are
// recursive: the entry is re-entered on the thread that holds them.
#pragma once

#include <mutex>

#include "vdl/runtime.h"

namespace vdl::driver {

ReadWriteLock& driverLock();
std::recursive_mutex& globalSection();
std::recursive_mutex& fileBlockSection();

}  // namespace vdl::driver
