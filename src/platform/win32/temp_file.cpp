// Temporary files on Windows (the check of the suffix is in temporary.cpp):
// created with CREATE_NEW under a name drawn at random, so no one else's
// file is ever opened or replaced, in the directory of the file they belong
// to so that a rename into place stays on one volume. They take part in
// share modes as read-write, deny-none opens.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/system_io.h"
#include "platform/win32/win_error.h"

namespace vdl::platform {

namespace {

std::string randomPart() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::string part;
    for (int i = 0; i < 8; ++i) part += kLetters[entropy() % (sizeof kLetters - 1)];
    return part;
}

}  // namespace

int detail::systemCreateTemporary(const std::string& directory, const std::string& suffix, std::string* createdPath,
                                  int* error) {
    auto fail = [&](int value) {
        if (error != nullptr) *error = value;
        return -1;
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = directory + "/vdl" + randomPart() + suffix;
        const HANDLE h = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD system = ::GetLastError();
            if (system == ERROR_FILE_EXISTS || system == ERROR_ALREADY_EXISTS) continue;
            return fail(win::noteSystemFailure("temporary", system, directory));
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            ::CloseHandle(h);
            ::DeleteFileA(name.c_str());
            return fail(detail::noteFailure("temporary", EMFILE, name));
        }
        detail::rememberAccess(fd, detail::kAccessRead | detail::kAccessWrite, name);
        win::rememberRequest(fd, win::OpenRequest{GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE});
        if (createdPath != nullptr) *createdPath = name;
        if (error != nullptr) *error = 0;
        return fd;
    }
    return fail(detail::noteFailure("temporary", EEXIST, directory));
}

// Windows files carry no permission bits that a mask would filter: the
// file is placed as it was created.
int createForPlacing(const std::string& nearPath, const std::string& suffix, std::string* createdPath, int* error) {
    return createTemporary(nearPath, suffix, createdPath, error);
}

// TMPDIR when it names a directory, as on POSIX; else the system's
// directory for temporary files (GetTempPathA, which follows TMP and TEMP),
// without its closing separator.
std::string temporaryDirectory() {
    const char* configured = std::getenv("TMPDIR");
    if (configured != nullptr && configured[0] != '\0' && isDirectory(configured)) return configured;
    char buffer[MAX_PATH + 2] = {};
    const DWORD n = ::GetTempPathA(sizeof buffer, buffer);
    if (n == 0 || n >= sizeof buffer) return ".";
    std::string directory(buffer, n);
    while (directory.size() > 3 && (directory.back() == '\\' || directory.back() == '/')) directory.pop_back();
    return directory;
}

}  // namespace vdl::platform
