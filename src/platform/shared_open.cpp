// Opening and closing handles with share modes.
//
// Descriptors are opened for reading and writing whenever the file allows
// it, whatever access the caller asked for: a write lock (the header lock,
// the share-mode guard) needs a descriptor that writes, a read lock one
// that reads, and a handle opened only for reading must still be able to
// take the header lock. The access asked for is kept in the handle table
// and enforced by readAt, writeAt and truncateFile. When the file refuses
// reading and writing (permissions, a read-only file system), the
// descriptor is opened with the access asked for alone.
//
// Truncation is done after the share-mode check, not by open(): a create
// that another open's share mode refuses must not empty that open's file.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform {

namespace {

constexpr mode_t kCreateMode = 0666;  // read and write, less the umask

// The open mode that asks for just the access asked for.
int naturalModeOf(uint8_t access) {
    if (access == detail::kAccessRead) return O_RDONLY;
    if (access == detail::kAccessWrite) return O_WRONLY;
    return O_RDWR;
}

int openDescriptor(const std::string& path, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

int fail(int* error, int value) {
    if (error != nullptr) *error = value;
    return -1;
}

}  // namespace

int openShared(const std::string& rawPath, uint32_t openFlags, uint32_t shareFlags, int* error) {
    uint8_t access = 0;
    uint8_t denies = 0;
    if (!detail::decodeOpenFlags(openFlags, shareFlags, &access, &denies))
        return fail(error, detail::noteFailure("open", EINVAL, rawPath));
    const int naturalMode = naturalModeOf(access);
    const std::string path = nativePath(rawPath);
    if (path.empty()) return fail(error, detail::noteError("open", kENOENT, rawPath));

    int extra = O_CLOEXEC | O_NOCTTY;
    if (openFlags & kOpenCreate) {
        extra |= O_CREAT;
        if (openFlags & kOpenExclusive) extra |= O_EXCL;
    }
    const bool existed = detail::powerRecording() && fileExists(path);
    if (openFlags & kOpenCreate) {
        if (int injected = detail::callFault(fault::Call::Create))
            return fail(error, detail::noteError("create", injected, path));
    }
    int fd = openDescriptor(path, O_RDWR | extra, kCreateMode);
    if (fd < 0 && naturalMode != O_RDWR &&
        (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
        fd = openDescriptor(path, naturalMode | extra, kCreateMode);
    }
    if (fd < 0) {
        const int osErrno = errno;
        // A creating open that fails on a file that is there could not open
        // it; on one that is not, it could not make it.
        const bool creating = (openFlags & kOpenCreate) != 0 && !fileExists(path);
        return fail(error, detail::noteFailure(creating ? "create" : "open", osErrno, path));
    }
    detail::noteOpen(fd, path, existed);

    int result = detail::claimShareMode(fd, access, denies);
    if (result == kEACCES) {
        detail::noteError("share", result, path);
    } else if (result != 0) {
        detail::noteError("lock", result, path);
    }
    if (result == 0 && (openFlags & kOpenTruncate)) {
        detail::noteTruncate(fd, 0);
        for (;;) {
            if (::ftruncate(fd, 0) == 0) break;
            if (errno != EINTR) {
                result = detail::failed("truncate", path);
                break;
            }
        }
    }
    if (result != 0) {
        detail::noteClose(fd);
        ::close(fd);
        return fail(error, result);
    }
    detail::rememberAccess(fd, access, path, (denies & detail::kAccessWrite) != 0);
    if (error != nullptr) *error = 0;
    return fd;
}

int closeHandle(int handle) {
    if (handle < 0) return kEBADF;
    detail::beforeClose(handle);
    detail::noteClose(handle);
    // Forgotten before the close: once closed, the number may be handed out
    // again to another thread's open.
    const std::string path = detail::pathOf(handle);
    detail::forgetAccess(handle);
    if (::close(handle) != 0 && errno != EINTR) return detail::failed("close", path);
    return 0;
}

}  // namespace vdl::platform
