// The record of the last failing call of each thread: what was asked of the
// system, about which file, and the errno it answered. The driver posts the
// callers' error numbers, which fold many system errors into one (every
// number of 19 or more becomes 5); the record keeps what a person needs to
// hear instead ("no space left on device", "permission denied").
#include <cerrno>
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform {

namespace {

thread_local Failure t_failure;

}  // namespace

Failure lastFailure() { return t_failure; }

void clearLastFailure() {
    t_failure.osErrno = 0;
    t_failure.error = 0;
    t_failure.call = "";
    t_failure.path.clear();
}

namespace {

// Copies `text` into the fixed field, cut to fit with "..." at its end.
void copyCut(const std::string& text, char* field, size_t size) {
    std::memset(field, 0, size);
    if (text.size() < size) {
        std::memcpy(field, text.data(), text.size());
        return;
    }
    constexpr char kCut[] = "...";
    const size_t kept = size - sizeof kCut;  // room for "..." and the terminator
    std::memcpy(field, text.data(), kept);
    std::memcpy(field + kept, kCut, sizeof kCut);
}

}  // namespace

int32_t copyLastFailure(VdlOsFailure* out) {
    if (out == nullptr) return 0;
    const Failure& f = t_failure;
    out->osErrno = f.osErrno;
    out->error = f.error;
    copyCut(f.call, out->call, sizeof out->call);
    copyCut(f.path, out->path, sizeof out->path);
    return f.osErrno != 0 ? 1 : 0;
}

namespace detail {

int noteFailure(const char* call, int osErrno, int error, const std::string& path) {
    if (osErrno == 0) osErrno = EIO;  // a failure never reads as success
    if (error == 0) error = crtError(osErrno);
    t_failure.osErrno = osErrno;
    t_failure.error = error;
    t_failure.call = call;
    t_failure.path = path;
    return error;
}

int noteFailure(const char* call, int osErrno, const std::string& path) {
    return noteFailure(call, osErrno, 0, path);
}

int noteFailure(const char* call, int osErrno, int handle) { return noteFailure(call, osErrno, 0, pathOf(handle)); }

int noteError(const char* call, int error, const std::string& path) {
    return noteFailure(call, nativeErrno(error), error, path);
}

int noteError(const char* call, int error, int handle) { return noteError(call, error, pathOf(handle)); }

int failed(const char* call, const std::string& path) { return noteFailure(call, errno, path); }

int failed(const char* call, int handle) {
    const int osErrno = errno;  // read before anything else may change it
    return noteFailure(call, osErrno, pathOf(handle));
}

}  // namespace detail

}  // namespace vdl::platform
