// Whole-file operations on Windows: remove, rename, replace (the seams
// before them are in name_changes.cpp), copy.
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/system_io.h"
#include "platform/win32/win_error.h"

#include <string>
#include <utility>
#include <vector>

namespace vdl::platform {

int detail::systemRemove(const std::string& target) {
    if (::DeleteFileA(target.c_str())) return 0;
    return win::lastSystemFailure("remove", target);
}

// A rename never replaces a file that is already there: that answers
// kEACCES, as the C runtime's rename does.
int detail::systemRename(const std::string& source, const std::string& target) {
    if (::MoveFileExA(source.c_str(), target.c_str(), 0)) return 0;
    const DWORD system = ::GetLastError();
    if (system == ERROR_ALREADY_EXISTS || system == ERROR_FILE_EXISTS)
        return detail::noteFailure("rename", EEXIST, kEACCES, target);
    return win::noteSystemFailure("rename", system, source);
}

namespace {

constexpr DWORD kReplacing = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

bool identityOf(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) { return ::GetFileInformationByHandle(h, info) != 0; }

bool sameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Handles of ours open on the file `path` names, with what they asked for.
std::vector<std::pair<int, win::OpenRequest>> handlesOn(const std::string& path) {
    std::vector<std::pair<int, win::OpenRequest>> found;
    // Asking for no data opens the file whatever its opens deny.
    const HANDLE probe = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return found;
    BY_HANDLE_FILE_INFORMATION target{};
    const bool known = identityOf(probe, &target);
    ::CloseHandle(probe);
    if (!known) return found;
    for (const auto& [handle, request] : win::openRequests()) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (identityOf(win::osHandle(handle), &info) && sameIdentity(info, target)) found.push_back({handle, request});
    }
    return found;
}

// Points descriptor `handle` at `h` (or at the null device when `h` is
// INVALID_HANDLE_VALUE), keeping its number: the driver knows it by it.
bool repoint(int handle, HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) {
        h = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return false;
    }
    const bool done = ::_dup2(fd, handle) == 0;
    ::_close(fd);
    return done;
}

// The target is open here. Windows replaces no open file; on POSIX the
// opens go on with the old file. So the same is done by hand: the old file
// gets a second name, the handles are parked on the null device, the new
// file takes the target's name in one step, and the handles are opened
// again on the old file, under its second name, which is then removed
// (the file itself goes when they close). When the step fails, the handles
// go back to the target, which is still the old file.
int replaceOpenedHere(const std::string& source, const std::string& target,
                      const std::vector<std::pair<int, win::OpenRequest>>& mine, DWORD refusal) {
    const std::string aside = target + ".vdl" + std::to_string(::GetCurrentProcessId()) + "-" +
                              std::to_string(::GetTickCount64());
    if (!::CreateHardLinkA(aside.c_str(), target.c_str(), nullptr))
        return win::noteSystemFailure("replace", refusal, source);
    for (const auto& [handle, request] : mine) {
        win::suspendLocks(handle);
        repoint(handle, INVALID_HANDLE_VALUE);
    }
    const bool replaced = ::MoveFileExA(source.c_str(), target.c_str(), kReplacing) != 0;
    const DWORD system = replaced ? 0 : ::GetLastError();
    if (!replaced) ::DeleteFileA(aside.c_str());
    int result = replaced ? 0 : win::noteSystemFailure("replace", system, source);
    for (const auto& [handle, request] : mine) {
        // The old file under its second name is removed while open: its
        // handles must share deletion.
        const DWORD sharing = replaced ? request.sharing | FILE_SHARE_DELETE : request.sharing;
        const HANDLE h = ::CreateFileA(replaced ? aside.c_str() : target.c_str(), request.desired, sharing, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE || !repoint(handle, h)) {
            if (result == 0) result = win::lastSystemFailure("replace", target);
            continue;
        }
        win::resumeLocks(handle);
    }
    if (replaced) ::DeleteFileA(aside.c_str());
    return result;
}

}  // namespace

// MoveFileEx replacing the target: the target names the old file or the
// new one throughout. A target that handles of this process hold open is
// replaced as on POSIX: those handles go on with the old file.
int detail::systemReplace(const std::string& source, const std::string& target) {
    if (::MoveFileExA(source.c_str(), target.c_str(), kReplacing)) return 0;
    const DWORD refusal = ::GetLastError();
    if (refusal == ERROR_ACCESS_DENIED || refusal == ERROR_SHARING_VIOLATION) {
        const auto mine = handlesOn(target);
        if (!mine.empty()) return replaceOpenedHere(source, target, mine, refusal);
    }
    return win::noteSystemFailure("replace", refusal, source);
}

namespace {

int copyContents(HANDLE in, HANDLE out, const std::string& source, const std::string& target) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            return win::lastSystemFailure("read", source);
        if (got == 0) break;
        DWORD done = 0;
        while (done < got) {
            DWORD put = 0;
            if (!::WriteFile(out, buffer.data() + done, got - done, &put, nullptr))
                return win::lastSystemFailure("write", target);
            if (put == 0) return detail::noteError("write", kEIO, target);
            done += put;
        }
    }
    return ::FlushFileBuffers(out) ? 0 : win::lastSystemFailure("flush", target);
}

bool sameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{};
    BY_HANDLE_FILE_INFORMATION y{};
    return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

// Copies over a target that exists. A copy of a file onto itself would
// empty it before reading it, so it is refused with kEACCES.
int copyFile(const std::string& from, const std::string& to) {
    const std::string source = nativePath(from);
    const std::string target = nativePath(to);
    const HANDLE in = ::CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return win::lastSystemFailure("open", source);
    if (::GetFileAttributesA(source.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
        ::CloseHandle(in);
        return detail::noteFailure("copy", EISDIR, source);
    }
    const HANDLE out = ::CreateFileA(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        const DWORD system = ::GetLastError();
        ::CloseHandle(in);
        return win::noteSystemFailure(fileExists(target) ? "open" : "create", system, target);
    }
    int result = 0;
    FILE_END_OF_FILE_INFO empty{};
    if (sameFile(in, out)) {
        result = detail::noteError("copy", kEACCES, target);
    } else if (!::SetFileInformationByHandle(out, FileEndOfFileInfo, &empty, sizeof empty)) {
        result = win::lastSystemFailure("truncate", target);
    } else {
        result = copyContents(in, out, source, target);
    }
    ::CloseHandle(in);
    if (!::CloseHandle(out) && result == 0) result = win::lastSystemFailure("close", target);
    return result;
}

}  // namespace vdl::platform
