// Byte-range locks that callers take (the header lock is tryLockRange(h, 0,
// 1)): the checks and the held writes' turn before an unlock, the same on
// every system. The system calls themselves are in system_io.h.
#include <cerrno>

#include "platform/internal.h"
#include "platform/lock_bytes.h"
#include "platform/platform.h"
#include "platform/system_io.h"

namespace vdl::platform {

namespace {

// A range must be non-empty (a zero length would mean "to the end of the
// file, however far it grows" on POSIX) and stay below the reserved bytes,
// so that every system refuses the same ranges.
bool validRange(uint64_t offset, uint64_t length) {
    return length != 0 && offset < detail::kReservedBase && length <= detail::kReservedBase - offset;
}

}  // namespace

int tryLockRange(int handle, uint64_t offset, uint64_t length) {
    if (!validRange(offset, length)) return detail::noteFailure("lock", EINVAL, handle);
    return detail::systemLockRange(handle, offset, length);
}

int unlockRange(int handle, uint64_t offset, uint64_t length) {
    if (!validRange(offset, length)) return detail::noteFailure("unlock", EINVAL, handle);
    // Another process may read the file once the range is free.
    detail::beforeUnlock(handle);
    return detail::systemUnlockRange(handle, offset, length);
}

}  // namespace vdl::platform
