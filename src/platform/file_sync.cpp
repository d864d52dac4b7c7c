// Making data and directory entries durable.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform {

int flushFile(int handle) {
    if (detail::heldFlush(handle)) return 0;  // written out and flushed by its holder
    detail::crashPoint(fault::Step::Flush);
    if (int error = detail::callFault(fault::Call::Flush)) return detail::noteError("flush", error, handle);
    detail::noteFlush(handle, false);
    detail::countSync();
    if (detail::syncsSkipped()) {
        detail::noteFlush(handle, true);
        return 0;
    }
    for (;;) {
        if (::fdatasync(handle) == 0) {
            detail::noteFlush(handle, true);
            return 0;
        }
        if (errno != EINTR) return detail::failed("flush", handle);
    }
}

int syncDirectoryOf(const std::string& path) {
    detail::crashPoint(fault::Step::SyncDirectory);
    const std::string directory = detail::directoryOf(nativePath(path));
    if (int error = detail::callFault(fault::Call::SyncDirectory))
        return detail::noteError("sync directory", error, directory);
    detail::noteDirectorySync(directory, false);
    detail::countSync();
    if (detail::syncsSkipped()) {
        detail::noteDirectorySync(directory, true);
        return 0;
    }
    int fd;
    do {
        fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return detail::failed("sync directory", directory);
    int result = 0;
    for (;;) {
        if (::fsync(fd) == 0) break;
        if (errno != EINTR) {
            // Some file systems cannot sync a directory; there is nothing
            // more to be had from them.
            if (errno != EINVAL) result = detail::failed("sync directory", directory);
            break;
        }
    }
    ::close(fd);
    if (result == 0) detail::noteDirectorySync(directory, true);
    return result;
}

}  // namespace vdl::platform
