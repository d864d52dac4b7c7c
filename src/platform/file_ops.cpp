// Whole-file operations on POSIX: remove, rename, replace (the seams before
// them are in name_changes.cpp), copy.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/system_io.h"

namespace vdl::platform {

int detail::systemRemove(const std::string& target) {
    if (::unlink(target.c_str()) == 0) return 0;
    return detail::failed("remove", target);
}

// A rename never replaces a file that is already there (it would be lost
// without a word); that answers kEACCES, as our callers' system does.
int detail::systemRename(const std::string& source, const std::string& target) {
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno == EEXIST) return detail::noteFailure("rename", EEXIST, kEACCES, target);
    if (errno != EINVAL && errno != ENOSYS) return detail::failed("rename", source);
    // The file system cannot refuse to replace by itself: look first.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) return detail::noteFailure("rename", EEXIST, kEACCES, target);
    if (::rename(source.c_str(), target.c_str()) == 0) return 0;
    return detail::failed("rename", source);
}

// rename(2) replaces its target in one step: there is no moment at which
// `to` names no file.
int detail::systemReplace(const std::string& source, const std::string& target) {
    if (::rename(source.c_str(), target.c_str()) == 0) return 0;
    return detail::failed("replace", source);
}

namespace {

int openRetrying(const char* path, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::open(path, flags, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

int copyContents(int in, int out, const std::string& source, const std::string& target) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return detail::failed("read", source);
        }
        if (n == 0) break;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return detail::failed("write", target);
            }
            if (w == 0) return detail::noteError("write", kEIO, target);
            done += w;
        }
    }
    for (;;) {
        if (::fdatasync(out) == 0) return 0;
        if (errno != EINTR) return detail::failed("flush", target);
    }
}

}  // namespace

// Copies over a target that exists. A copy of a file onto itself would
// empty it before reading it, so it is refused with kEACCES.
int copyFile(const std::string& from, const std::string& to) {
    const std::string source = nativePath(from);
    const std::string target = nativePath(to);
    const int in = openRetrying(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    if (in < 0) return detail::failed("open", source);
    const int out = openRetrying(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (out < 0) {
        const int osErrno = errno;
        const int error = detail::noteFailure(fileExists(target) ? "open" : "create", osErrno, target);
        ::close(in);
        return error;
    }
    int result = 0;
    struct stat a {};
    struct stat b {};
    if (::fstat(in, &a) != 0 || ::fstat(out, &b) != 0) {
        result = detail::failed("size", source);
    } else if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
        result = detail::noteError("copy", kEACCES, target);
    } else if (S_ISDIR(a.st_mode)) {
        result = detail::noteFailure("copy", EISDIR, source);
    } else if (::ftruncate(out, 0) != 0) {
        result = detail::failed("truncate", target);
    } else {
        result = copyContents(in, out, source, target);
    }
    ::close(in);
    if (::close(out) != 0 && result == 0 && errno != EINTR) result = detail::failed("close", target);
    return result;
}

}  // namespace vdl::platform
