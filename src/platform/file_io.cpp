// Positioned reads and writes, size and truncation on POSIX (the seams
// before them are in file_calls.cpp). Transfers go on over interruptions
// and partial transfers until everything moved, the end of the file is
// reached (reads) or the system reports an error.
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/system_io.h"

namespace vdl::platform {

std::vector<uint8_t> detail::readRawContent(int fd) {
    std::vector<uint8_t> bytes;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return bytes;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

bool detail::systemHandleOpen(int) { return true; }

IoResult detail::systemRead(int handle, void* buffer, size_t length, uint64_t offset) {
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(handle, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return IoResult{done, detail::failed("read", handle)};
        }
        if (n == 0) break;  // end of file: a short read, no error
        done += static_cast<size_t>(n);
    }
    return IoResult{done, 0};
}

IoResult detail::systemWrite(int handle, const void* buffer, size_t length, uint64_t offset) {
    const auto* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(handle, in + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return IoResult{done, detail::failed("write", handle)};
        }
        if (n == 0) break;  // nothing taken and no error: the caller sees a short write
        done += static_cast<size_t>(n);
    }
    return IoResult{done, 0};
}

int64_t detail::systemSize(int handle, int* error) {
    struct stat st {};
    if (::fstat(handle, &st) != 0) {
        const int failure = detail::failed("size", handle);
        if (error != nullptr) *error = failure;
        return -1;
    }
    if (error != nullptr) *error = 0;
    return static_cast<int64_t>(st.st_size);
}

int detail::systemTruncate(int handle, uint64_t length) {
    for (;;) {
        if (::ftruncate(handle, static_cast<off_t>(length)) == 0) return 0;
        if (errno != EINTR) return detail::failed("truncate", handle);
    }
}

}  // namespace vdl::platform
