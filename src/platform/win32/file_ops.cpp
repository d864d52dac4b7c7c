// Whole-file operations on Windows: remove, rename, replace, copy.
#include <cerrno>
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/win32/win_error.h"

#include <vector>

namespace vdl::platform {

int removeFile(const std::string& path) {
    detail::crashPoint(fault::Step::Remove);
    const std::string target = nativePath(path);
    if (int error = detail::callFault(fault::Call::Remove)) return detail::noteError("remove", error, target);
    detail::noteRemove(path);
    if (::DeleteFileA(target.c_str())) return 0;
    return win::lastSystemFailure("remove", target);
}

// A rename never replaces a file that is already there: that answers
// kEACCES, as the C runtime's rename does.
int renameFile(const std::string& from, const std::string& to) {
    detail::crashPoint(fault::Step::Rename);
    const std::string source = nativePath(from);
    const std::string target = nativePath(to);
    if (int error = detail::callFault(fault::Call::Rename)) return detail::noteError("rename", error, source);
    if (::MoveFileExA(source.c_str(), target.c_str(), 0)) return 0;
    const DWORD system = ::GetLastError();
    if (system == ERROR_ALREADY_EXISTS || system == ERROR_FILE_EXISTS)
        return detail::noteFailure("rename", EEXIST, kEACCES, target);
    return win::noteSystemFailure("rename", system, source);
}

// MoveFileEx replacing the target: the target names the old file or the
// new one throughout.
int replaceFile(const std::string& from, const std::string& to) {
    detail::crashPoint(fault::Step::Replace);
    const std::string source = nativePath(from);
    if (int error = detail::callFault(fault::Call::Rename)) return detail::noteError("replace", error, source);
    if (::MoveFileExA(source.c_str(), nativePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return win::lastSystemFailure("replace", source);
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
