// Making data and directory entries durable.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform {

int flushFile(int handle) {
    detail::crashPoint(fault::Step::Flush);
    for (;;) {
        if (::fdatasync(handle) == 0) return 0;
        if (errno != EINTR) return detail::lastError();
    }
}

int syncDirectoryOf(const std::string& path) {
    detail::crashPoint(fault::Step::SyncDirectory);
    const std::string directory = detail::directoryOf(nativePath(path));
    int fd;
    do {
        fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return detail::lastError();
    int result = 0;
    for (;;) {
        if (::fsync(fd) == 0) break;
        if (errno != EINTR) {
            // Some file systems cannot sync a directory; there is nothing
            // more to be had from them.
            if (errno != EINVAL) result = detail::lastError();
            break;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace vdl::platform
