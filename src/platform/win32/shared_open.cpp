// Opening and closing handles on Windows. Share modes are the system's own:
// the open asks CreateFile for exactly the access the caller wants and
// shares with others what the share flags leave them, as the C runtime's
// _sopen does (deny read, deny write, deny both, or neither; deleting is
// never shared). A conflicting open is refused by the system with
// ERROR_SHARING_VIOLATION, answered as kEACCES under the call "share", as
// the POSIX emulation answers it.
//
// Handles are C runtime descriptors made from the system handle, so that
// they are small numbers like those of the POSIX layer. A truncating open
// empties the file only once the system has admitted its share mode.
#include <fcntl.h>
#include <io.h>

#include <map>
#include <mutex>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/win32/win_error.h"

namespace vdl::platform {

namespace {

DWORD desiredOf(uint8_t access) {
    DWORD desired = 0;
    if (access & detail::kAccessRead) desired |= GENERIC_READ;
    if (access & detail::kAccessWrite) desired |= GENERIC_WRITE;
    return desired;
}

int crtModeOf(uint8_t access) {
    if (access == detail::kAccessRead) return _O_RDONLY;
    if (access == detail::kAccessWrite) return _O_WRONLY;
    return _O_RDWR;
}

// What others may still do with the file: what it does not deny them.
DWORD sharingOf(uint8_t denies) {
    DWORD sharing = 0;
    if (!(denies & detail::kAccessRead)) sharing |= FILE_SHARE_READ;
    if (!(denies & detail::kAccessWrite)) sharing |= FILE_SHARE_WRITE;
    return sharing;
}

DWORD dispositionOf(uint32_t openFlags) {
    if (openFlags & kOpenCreate) return (openFlags & kOpenExclusive) ? CREATE_NEW : OPEN_ALWAYS;
    return OPEN_EXISTING;
}

int fail(int* error, int value) {
    if (error != nullptr) *error = value;
    return -1;
}

struct Requests {
    std::mutex mutex;
    std::map<int, win::OpenRequest> byHandle;
};

Requests& requests() {
    static Requests r;
    return r;
}

}  // namespace

namespace win {

void rememberRequest(int handle, OpenRequest request) {
    std::lock_guard<std::mutex> guard(requests().mutex);
    requests().byHandle[handle] = request;
}

void forgetRequest(int handle) {
    std::lock_guard<std::mutex> guard(requests().mutex);
    requests().byHandle.erase(handle);
}

std::vector<std::pair<int, OpenRequest>> openRequests() {
    std::lock_guard<std::mutex> guard(requests().mutex);
    return {requests().byHandle.begin(), requests().byHandle.end()};
}

}  // namespace win

int openShared(const std::string& rawPath, uint32_t openFlags, uint32_t shareFlags, int* error) {
    uint8_t access = 0;
    uint8_t denies = 0;
    if (!detail::decodeOpenFlags(openFlags, shareFlags, &access, &denies))
        return fail(error, detail::noteFailure("open", EINVAL, rawPath));
    const DWORD desired = desiredOf(access);
    const DWORD sharing = sharingOf(denies);
    const int crtMode = crtModeOf(access);
    const std::string path = nativePath(rawPath);
    if (path.empty()) return fail(error, detail::noteError("open", kENOENT, rawPath));
    const bool existed = detail::powerRecording() && fileExists(path);
    if (openFlags & kOpenCreate) {
        if (int injected = detail::callFault(fault::Call::Create))
            return fail(error, detail::noteError("create", injected, path));
    }
    const HANDLE h = ::CreateFileA(path.c_str(), desired, sharing, nullptr, dispositionOf(openFlags),
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD system = ::GetLastError();
        if (system == ERROR_SHARING_VIOLATION) return fail(error, detail::noteFailure("share", EACCES, path));
        const bool creating = (openFlags & kOpenCreate) != 0 && !fileExists(path);
        return fail(error, win::noteSystemFailure(creating ? "create" : "open", system, path));
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), crtMode | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return fail(error, detail::noteFailure("open", EMFILE, path));
    }
    detail::noteOpen(fd, path, existed);
    if (openFlags & kOpenTruncate) {
        // Truncation needs write access, as the C runtime's open requires.
        detail::noteTruncate(fd, 0);
        FILE_END_OF_FILE_INFO end{};
        const bool writes = (desired & GENERIC_WRITE) != 0;
        if (!writes || !::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) {
            const DWORD system = writes ? ::GetLastError() : ERROR_ACCESS_DENIED;
            detail::noteClose(fd);
            ::_close(fd);
            return fail(error, win::noteSystemFailure("truncate", system, path));
        }
    }
    detail::rememberAccess(fd, access, path, (denies & detail::kAccessWrite) != 0);
    win::rememberRequest(fd, win::OpenRequest{desired, sharing});
    if (error != nullptr) *error = 0;
    return fd;
}

int closeHandle(int handle) {
    if (handle < 0) return kEBADF;
    detail::beforeClose(handle);
    detail::noteClose(handle);
    win::dropLocks(handle);
    win::forgetRequest(handle);
    // Forgotten before the close: once closed, the number may be handed out
    // again to another thread's open.
    const std::string path = detail::pathOf(handle);
    detail::forgetAccess(handle);
    if (::_close(handle) != 0) return detail::failed("close", path);
    return 0;
}

}  // namespace vdl::platform
