#include "driver/locks.h"

namespace vdl::driver {

// Function-local statics: built on first use (the first call), destroyed
// when the library is unloaded.
ReadWriteLock& driverLock() {
    static ReadWriteLock lock;
    return lock;
}

std::recursive_mutex& globalSection() {
    static std::recursive_mutex section;
    return section;
}

std::recursive_mutex& fileBlockSection() {
    static std::recursive_mutex section;
    return section;
}

}  // namespace vdl::driver
