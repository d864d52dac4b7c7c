// errno values reach callers in their own numbering.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/platform.h"

namespace vdl::platform {
namespace {

// The numbers are fixed and not simply the system's: Linux has 39 for ENOTEMPTY, which must come
// out as 41. EAGAIN and EWOULDBLOCK may be one value, so both rows expect 11.
TEST(CrtErrorTest, Table) {
    struct Case {
        int posix, crt;
    } const cases[] = {
        {0, 0},           {EPERM, 1},   {ENOENT, 2},   {ESRCH, 3},   {EINTR, 4},   {EIO, 5},
        {ENXIO, 6},       {E2BIG, 7},   {ENOEXEC, 8},  {EBADF, 9},   {ECHILD, 10}, {EAGAIN, 11},
        {EWOULDBLOCK, 11}, {ENOMEM, 12}, {EACCES, 13},  {EFAULT, 14}, {EBUSY, 16},  {EEXIST, 17},
        {EXDEV, 18},      {ENOTDIR, 20}, {EISDIR, 21}, {EINVAL, 22}, {EMFILE, 24}, {ENOSPC, 28},
        {EROFS, 30},      {ENAMETOOLONG, 38}, {ENOTEMPTY, 41},
    };
    for (const Case& c : cases) EXPECT_EQ(crtError(c.posix), c.crt) << "errno " << c.posix;
}

// Only a lower bound is pinned for these: an error missing from the table above must not pass for
// one of the numbers up to 18, such as 13 for EACCES.
TEST(CrtErrorTest, UnlistedErrorsStayAboveTheLowRange) {
    for (int posix : {
#ifdef ENOTBLK
             ENOTBLK,
#endif
             ETXTBSY, ELOOP, ETIMEDOUT, EOVERFLOW}) {
        EXPECT_GE(crtError(posix), 19) << "errno " << posix;
    }
}

}  // namespace
}  // namespace vdl::platform
