// Making data and directory entries durable on POSIX (the seams before
// these calls are in file_calls.cpp).
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/system_io.h"

namespace vdl::platform {

int detail::systemFlush(int handle) {
    for (;;) {
        if (::fdatasync(handle) == 0) return 0;
        if (errno != EINTR) return detail::failed("flush", handle);
    }
}

int detail::systemSyncDirectory(const std::string& directory) {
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
    return result;
}

}  // namespace vdl::platform
