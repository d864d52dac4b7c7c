// Temporary files on POSIX (the check of the suffix is in temporary.cpp):
// created with a name no one else holds (O_EXCL), readable and writable by
// the owner only, in the directory of the file they belong to so that a
// rename into place stays on one file system.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/system_io.h"

namespace vdl::platform {

int detail::systemCreateTemporary(const std::string& directory, const std::string& suffix, std::string* createdPath,
                                  int* error) {
    auto fail = [&](int value) {
        if (error != nullptr) *error = value;
        return -1;
    };
    std::string pattern = directory + "/vdl" + "XXXXXX" + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd;
    do {
        fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(detail::failed("temporary", directory));
    // mkostemps creates with O_RDWR | O_CREAT | O_EXCL and mode 0600. The
    // handle takes part in share modes as a read-write, deny-none open.
    const int shareError = detail::claimShareMode(fd, detail::kAccessRead | detail::kAccessWrite, 0);
    if (shareError != 0) {
        detail::noteError("lock", shareError, std::string(name.data()));
        ::unlink(name.data());
        ::close(fd);
        return fail(shareError);
    }
    detail::rememberAccess(fd, detail::kAccessRead | detail::kAccessWrite, name.data());
    if (createdPath != nullptr) *createdPath = name.data();
    if (error != nullptr) *error = 0;
    return fd;
}

namespace {

// The process's file creation mask, read without changing it where the
// system tells it (/proc); elsewhere umask() is set and put back at once.
mode_t creationMask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    static std::mutex m;
    std::lock_guard<std::mutex> guard(m);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

}  // namespace

int createForPlacing(const std::string& nearPath, const std::string& suffix, std::string* createdPath, int* error) {
    std::string path;
    const int fd = createTemporary(nearPath, suffix, &path, error);
    if (fd < 0) return fd;
    if (::fchmod(fd, 0666 & ~creationMask()) != 0) {
        const int err = detail::failed("temporary", path);
        ::unlink(path.c_str());
        closeHandle(fd);
        if (error != nullptr) *error = err;
        return -1;
    }
    if (createdPath != nullptr) *createdPath = path;
    return fd;
}

std::string temporaryDirectory() {
    const char* configured = std::getenv("TMPDIR");
    if (configured != nullptr && configured[0] != '\0' && isDirectory(configured)) return configured;
    return "/tmp";
}

}  // namespace vdl::platform
