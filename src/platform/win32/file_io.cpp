// Positioned reads and writes, size, truncation and flushing on Windows
// (the seams before them are in file_calls.cpp).
// Reads and writes name their offset in an OVERLAPPED on the handle, so no
// file position is shared between threads.
//
// Byte-range locks are mandatory here: a read or write of a range that
// another handle has locked fails with ERROR_LOCK_VIOLATION, where POSIX
// locks are only advisory. The one such range the driver takes over data is
// the header lock (byte 0), held for the moment a header is read and
// written. A transfer that meets another handle's lock is tried again for
// as long as the header lock's own wait (one second) before it fails.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/system_io.h"
#include "platform/win32/win_error.h"

namespace vdl::platform {

namespace {

constexpr DWORD kLockedWaitMs = 1000;
constexpr size_t kMaxChunk = 1u << 30;  // ReadFile and WriteFile take 32-bit counts

// One transfer, tried again while another handle's lock is in the way.
// Answers false with *system set when it failed.
template <typename Transfer>
bool transferWaiting(Transfer transfer, DWORD* moved, DWORD* system) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        if (transfer(moved)) return true;
        *system = ::GetLastError();
        if (*system == ERROR_HANDLE_EOF) {
            *moved = 0;
            return true;
        }
        if (*system != ERROR_LOCK_VIOLATION || ::GetTickCount() - start >= kLockedWaitMs) return false;
        ::Sleep(1);
    }
}

bool readChunk(HANDLE h, void* buffer, size_t length, uint64_t offset, DWORD* got, DWORD* system) {
    return transferWaiting(
        [&](DWORD* n) {
            OVERLAPPED o = win::at(offset);
            return ::ReadFile(h, buffer, static_cast<DWORD>(length), n, &o) != 0;
        },
        got, system);
}

}  // namespace

std::vector<uint8_t> detail::readRawContent(int handle) {
    std::vector<uint8_t> bytes;
    const HANDLE h = win::osHandle(handle);
    LARGE_INTEGER size{};
    if (h == INVALID_HANDLE_VALUE || !::GetFileSizeEx(h, &size)) return bytes;
    bytes.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        DWORD system = 0;
        const size_t want = std::min(bytes.size() - done, kMaxChunk);
        if (!readChunk(h, bytes.data() + done, want, done, &got, &system) || got == 0) break;
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

bool detail::systemHandleOpen(int handle) { return win::osHandle(handle) != INVALID_HANDLE_VALUE; }

IoResult detail::systemRead(int handle, void* buffer, size_t length, uint64_t offset) {
    const HANDLE h = win::osHandle(handle);
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < length) {
        DWORD got = 0;
        DWORD system = 0;
        const size_t want = std::min(length - done, kMaxChunk);
        if (!readChunk(h, out + done, want, offset + done, &got, &system))
            return IoResult{done, win::noteSystemFailure("read", system, handle)};
        if (got == 0) break;  // end of file: a short read, no error
        done += got;
    }
    return IoResult{done, 0};
}

IoResult detail::systemWrite(int handle, const void* buffer, size_t length, uint64_t offset) {
    const HANDLE h = win::osHandle(handle);
    const auto* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < length) {
        DWORD put = 0;
        DWORD system = 0;
        const size_t chunk = std::min(length - done, kMaxChunk);
        const bool ok = transferWaiting(
            [&](DWORD* n) {
                OVERLAPPED o = win::at(offset + done);
                return ::WriteFile(h, in + done, static_cast<DWORD>(chunk), n, &o) != 0;
            },
            &put, &system);
        if (!ok) return IoResult{done, win::noteSystemFailure("write", system, handle)};
        if (put == 0) break;  // nothing taken and no error: the caller sees a short write
        done += put;
    }
    return IoResult{done, 0};
}

int64_t detail::systemSize(int handle, int* error) {
    LARGE_INTEGER size{};
    const HANDLE h = win::osHandle(handle);
    if (h == INVALID_HANDLE_VALUE || !::GetFileSizeEx(h, &size)) {
        const int failure = h == INVALID_HANDLE_VALUE ? detail::noteError("size", kEBADF, handle)
                                                      : win::lastSystemFailure("size", handle);
        if (error != nullptr) *error = failure;
        return -1;
    }
    if (error != nullptr) *error = 0;
    return static_cast<int64_t>(size.QuadPart);
}

int detail::systemTruncate(int handle, uint64_t length) {
    // Sets the end without moving any file position, as _chsize ends.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (::SetFileInformationByHandle(win::osHandle(handle), FileEndOfFileInfo, &end, sizeof end)) return 0;
    return win::lastSystemFailure("truncate", handle);
}

int detail::systemFlush(int handle) {
    const HANDLE h = win::osHandle(handle);
    if (h == INVALID_HANDLE_VALUE) return detail::noteError("flush", kEBADF, handle);
    // A handle that only reads has nothing to flush; the system refuses it.
    if (!::FlushFileBuffers(h)) {
        const DWORD system = ::GetLastError();
        if (system != ERROR_ACCESS_DENIED || detail::allows(handle, detail::kAccessWrite))
            return win::noteSystemFailure("flush", system, handle);
    }
    return 0;
}

// Windows has no call that makes a directory's entries durable: the file
// system journals them itself. The step is counted, and seen by faults and
// by the power-loss model, as on POSIX, and asks nothing of the system.
int detail::systemSyncDirectory(const std::string&) { return 0; }

}  // namespace vdl::platform
