// Byte-range locks between handles and processes on POSIX (the checks
// before them are in range_locks.cpp), and the lock primitives the share
// modes use.
#include <cerrno>
#include <fcntl.h>

#include "platform/internal.h"
#include "platform/lock_bytes.h"
#include "platform/platform.h"
#include "platform/system_io.h"

namespace vdl::platform {

namespace detail {

namespace {

int accessMode(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags < 0 ? -1 : (flags & O_ACCMODE);
}

struct flock rangeOf(short type, uint64_t offset, uint64_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    lock.l_pid = 0;  // must be 0 for open file description locks
    return lock;
}

}  // namespace

bool descriptorReads(int fd) {
    const int mode = accessMode(fd);
    return mode == O_RDONLY || mode == O_RDWR;
}

bool descriptorWrites(int fd) {
    const int mode = accessMode(fd);
    return mode == O_WRONLY || mode == O_RDWR;
}

int setLock(int fd, short type, uint64_t offset, uint64_t length, bool wait) {
    struct flock lock = rangeOf(type, offset, length);
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return 0;
        if (errno != EINTR) return errno != 0 ? errno : EIO;
    }
}

bool heldByOther(int fd, uint64_t offset, int* error) {
    struct flock lock = rangeOf(F_WRLCK, offset, 1);
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        *error = errno != 0 ? errno : EIO;
        return false;
    }
    *error = 0;
    return lock.l_type != F_UNLCK;
}

int systemLockRange(int handle, uint64_t offset, uint64_t length) {
    // An exclusive lock needs a descriptor open for writing. Descriptors
    // are opened for writing wherever the file allows it; on one that can
    // only read, a read lock still keeps out every writer's lock.
    const short type = descriptorWrites(handle) ? F_WRLCK : F_RDLCK;
    const int error = setLock(handle, type, offset, length, false);
    if (error == 0) return 0;
    if (error == EAGAIN || error == EACCES) return noteError("lock", kEACCES, handle);
    return noteFailure("lock", error, handle);
}

int systemUnlockRange(int handle, uint64_t offset, uint64_t length) {
    const int error = setLock(handle, F_UNLCK, offset, length, false);
    return error == 0 ? 0 : noteFailure("unlock", error, handle);
}

}  // namespace detail

}  // namespace vdl::platform
