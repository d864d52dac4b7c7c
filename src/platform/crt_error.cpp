// errno to the C library error numbers our callers know. Their numbering
// agrees with this system's for the low numbers but not everywhere (their
// ENAMETOOLONG is 38, ours 36), so every value is listed by name.
#include <cerrno>

#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform {

namespace {

struct ErrnoPair {
    int posix;
    int crt;
};

constexpr ErrnoPair kTable[] = {
    {EPERM, 1},   {ENOENT, 2},   {ESRCH, 3},   {EINTR, 4},   {EIO, 5},      {ENXIO, 6},   {E2BIG, 7},
    {ENOEXEC, 8}, {EBADF, 9},    {ECHILD, 10}, {EAGAIN, 11}, {ENOMEM, 12},  {EACCES, 13}, {EFAULT, 14},
    {EBUSY, 16},  {EEXIST, 17},  {EXDEV, 18},  {ENODEV, 19}, {ENOTDIR, 20}, {EISDIR, 21}, {EINVAL, 22},
    {ENFILE, 23}, {EMFILE, 24},  {ENOTTY, 25}, {EFBIG, 27},  {ENOSPC, 28},  {ESPIPE, 29}, {EROFS, 30},
    {EMLINK, 31}, {EPIPE, 32},   {EDOM, 33},   {ERANGE, 34}, {EDEADLK, 36}, {ENAMETOOLONG, 38},
    {ENOLCK, 39}, {ENOSYS, 40},  {ENOTEMPTY, 41}, {EILSEQ, 42},
};

// Errors the callers' library has no number for: kept apart from all of its
// numbers and still recognisable in a trace.
constexpr int kUnlistedBase = 1000;

}  // namespace

int crtError(int posixErrno) {
    if (posixErrno == 0) return 0;
    if (posixErrno == EWOULDBLOCK) return kEAGAIN;
    for (const ErrnoPair& pair : kTable) {
        if (pair.posix == posixErrno) return pair.crt;
    }
    return kUnlistedBase + posixErrno;
}

int nativeErrno(int error) {
    if (error == 0) return 0;
    if (error >= kUnlistedBase) return error - kUnlistedBase;
    for (const ErrnoPair& pair : kTable) {
        if (pair.crt == error) return pair.posix;
    }
    return EIO;
}

}  // namespace vdl::platform
