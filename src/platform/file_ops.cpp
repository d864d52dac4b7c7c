// Whole-file operations: remove, rename, replace, copy.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform {

int removeFile(const std::string& path) {
    detail::crashPoint(fault::Step::Remove);
    if (int error = detail::callFault(fault::Call::Remove)) return error;
    detail::noteRemove(path);
    if (::unlink(nativePath(path).c_str()) == 0) return 0;
    return detail::lastError();
}

// A rename never replaces a file that is already there (it would be lost
// without a word); that answers kEACCES, as our callers' system does.
int renameFile(const std::string& from, const std::string& to) {
    detail::crashPoint(fault::Step::Rename);
    const std::string source = nativePath(from);
    const std::string target = nativePath(to);
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno == EEXIST) return kEACCES;
    if (errno != EINVAL && errno != ENOSYS) return detail::lastError();
    // The file system cannot refuse to replace by itself: look first.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) return kEACCES;
    if (::rename(source.c_str(), target.c_str()) == 0) return 0;
    return detail::lastError();
}

// rename(2) replaces its target in one step: there is no moment at which
// `to` names no file.
int replaceFile(const std::string& from, const std::string& to) {
    detail::crashPoint(fault::Step::Replace);
    if (::rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0) return 0;
    return detail::lastError();
}

namespace {

int openRetrying(const char* path, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::open(path, flags, mode);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

int copyContents(int in, int out) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return detail::lastError();
        }
        if (n == 0) break;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return detail::lastError();
            }
            if (w == 0) return kEIO;
            done += w;
        }
    }
    for (;;) {
        if (::fdatasync(out) == 0) return 0;
        if (errno != EINTR) return detail::lastError();
    }
}

}  // namespace

// Copies over a target that exists. A copy of a file onto itself would
// empty it before reading it, so it is refused with kEACCES.
int copyFile(const std::string& from, const std::string& to) {
    const std::string source = nativePath(from);
    const std::string target = nativePath(to);
    const int in = openRetrying(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    if (in < 0) return detail::lastError();
    const int out = openRetrying(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (out < 0) {
        const int error = detail::lastError();
        ::close(in);
        return error;
    }
    int result = 0;
    struct stat a {};
    struct stat b {};
    if (::fstat(in, &a) != 0 || ::fstat(out, &b) != 0) {
        result = detail::lastError();
    } else if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
        result = kEACCES;
    } else if (S_ISDIR(a.st_mode)) {
        result = crtError(EISDIR);
    } else if (::ftruncate(out, 0) != 0) {
        result = detail::lastError();
    } else {
        result = copyContents(in, out);
    }
    ::close(in);
    if (::close(out) != 0 && result == 0 && errno != EINTR) result = detail::lastError();
    return result;
}

}  // namespace vdl::platform
