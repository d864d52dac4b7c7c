// Positioned reads and writes, size and truncation. Transfers go on over
// interruptions and partial transfers until everything moved, the end of
// the file is reached (reads) or the system reports an error.
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform {

namespace {

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

bool rangeFits(uint64_t offset, size_t length) {
    return offset <= kMaxOffset && static_cast<uint64_t>(length) <= kMaxOffset - offset;
}

IoResult failed(size_t bytes, int error) { return IoResult{bytes, error}; }

}  // namespace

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

IoResult readAt(int handle, void* buffer, size_t length, uint64_t offset) {
    if (IoResult held; detail::heldRead(handle, buffer, length, offset, &held)) return held;
    if (!detail::allows(handle, detail::kAccessRead)) return failed(0, detail::noteError("read", kEBADF, handle));
    if (!rangeFits(offset, length)) return failed(0, detail::noteFailure("read", EINVAL, handle));
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(handle, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(done, detail::failed("read", handle));
        }
        if (n == 0) break;  // end of file: a short read, no error
        done += static_cast<size_t>(n);
    }
    return IoResult{done, 0};
}

IoResult writeAt(int handle, const void* buffer, size_t length, uint64_t offset) {
    if (IoResult held; detail::heldWrite(handle, buffer, length, offset, &held)) return held;
    detail::crashPoint(fault::Step::Write);
    const detail::WriteFault fault = detail::nextWriteFault();
    if (!detail::allows(handle, detail::kAccessWrite)) return failed(0, detail::noteError("write", kEBADF, handle));
    if (!rangeFits(offset, length)) return failed(0, detail::noteFailure("write", EINVAL, handle));
    if (fault.fire && fault.shortBy == 0) return failed(0, detail::noteError("write", fault.error, handle));
    size_t want = length;
    if (fault.fire) want = fault.shortBy >= length ? 0 : length - fault.shortBy;
    const auto* in = static_cast<const char*>(buffer);
    detail::noteWrite(handle, in, want, offset);
    size_t done = 0;
    while (done < want) {
        const ssize_t n = ::pwrite(handle, in + done, want - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(done, detail::failed("write", handle));
        }
        if (n == 0) break;  // nothing taken and no error: the caller sees a short write
        done += static_cast<size_t>(n);
    }
    return IoResult{done, 0};
}

int64_t fileSize(int handle, int* error) {
    if (int64_t held; detail::heldSize(handle, &held, error)) return held;
    struct stat st {};
    if (::fstat(handle, &st) != 0) {
        const int failure = detail::failed("size", handle);
        if (error != nullptr) *error = failure;
        return -1;
    }
    if (error != nullptr) *error = 0;
    return static_cast<int64_t>(st.st_size);
}

int truncateFile(int handle, uint64_t length) {
    if (int held; detail::heldTruncate(handle, length, &held)) return held;
    detail::crashPoint(fault::Step::Truncate);
    if (!detail::allows(handle, detail::kAccessWrite)) return detail::noteError("truncate", kEBADF, handle);
    if (length > kMaxOffset) return detail::noteFailure("truncate", EINVAL, handle);
    if (int error = detail::callFault(fault::Call::Truncate)) return detail::noteError("truncate", error, handle);
    detail::noteTruncate(handle, length);
    for (;;) {
        if (::ftruncate(handle, static_cast<off_t>(length)) == 0) return 0;
        if (errno != EINTR) return detail::failed("truncate", handle);
    }
}

}  // namespace vdl::platform
