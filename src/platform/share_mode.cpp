// Share modes (deny none / read / write / all) between opens of one file,
// whether in this process or another, on the reserved lock bytes described
// in lock_bytes.h.
//
// An open conflicts with an existing one when the existing one denies an
// access the new one asks for, or the new one denies an access the existing
// one has. Check and announce happen under the guard byte's write lock, so
// of two opens racing each other the second sees the first's announcement.
#include <cerrno>
#include <fcntl.h>

#include "platform/internal.h"
#include "platform/lock_bytes.h"
#include "platform/platform.h"

namespace vdl::platform::detail {

namespace {

struct Probe {
    bool needed;
    uint64_t byte;
};

// Answers 0 when no other open holds any of the needed bytes, kEACCES when
// one does, another error when a probe fails.
int probeConflicts(int fd, uint8_t access, uint8_t denies) {
    const Probe probes[] = {
        {(access & kAccessRead) != 0, kDeniesReadByte},
        {(access & kAccessWrite) != 0, kDeniesWriteByte},
        {(denies & kAccessRead) != 0, kReadsByte},
        {(denies & kAccessWrite) != 0, kWritesByte},
    };
    for (const Probe& probe : probes) {
        if (!probe.needed) continue;
        int error = 0;
        if (heldByOther(fd, probe.byte, &error)) return kEACCES;
        if (error != 0) return crtError(error);
    }
    return 0;
}

int announce(int fd, uint8_t access, uint8_t denies) {
    // A descriptor that cannot read (a write-only file we may not read)
    // announces with write locks: it then keeps out every other open of the
    // file, which errs on the side of refusing.
    const short type = descriptorReads(fd) ? F_RDLCK : F_WRLCK;
    const Probe bytes[] = {
        {(access & kAccessRead) != 0, kReadsByte},
        {(access & kAccessWrite) != 0, kWritesByte},
        {(denies & kAccessRead) != 0, kDeniesReadByte},
        {(denies & kAccessWrite) != 0, kDeniesWriteByte},
    };
    for (const Probe& b : bytes) {
        if (!b.needed) continue;
        const int error = setLock(fd, type, b.byte, 1, false);
        if (error == EAGAIN || error == EACCES) return kEACCES;
        if (error != 0) return crtError(error);
    }
    return 0;
}

}  // namespace

int claimShareMode(int fd, uint8_t access, uint8_t denies) {
    // The guard is a write lock and so needs a descriptor that writes. One
    // that cannot (a file we may only read) checks without it; the window
    // that leaves is the short time between its probe and its announcement.
    const bool guarded = descriptorWrites(fd);
    if (guarded) {
        const int error = setLock(fd, F_WRLCK, kGuardByte, 1, true);
        if (error != 0) return crtError(error);
    }
    int result = probeConflicts(fd, access, denies);
    if (result == 0) result = announce(fd, access, denies);
    if (guarded) setLock(fd, F_UNLCK, kGuardByte, 1, false);
    return result;
}

}  // namespace vdl::platform::detail
