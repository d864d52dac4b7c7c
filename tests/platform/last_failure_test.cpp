// The record of the last failing call: every kind of failure tells what was
// asked, of which file, and the system's errno (also for injected faults,
// whose numbers come in the callers' numbering).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "temp_dir.h"

namespace vdl::platform {
namespace {

// An errno the callers' numbering has no number for (the C library of
// Windows has no disk quota error).
#ifdef EDQUOT
constexpr int kUnnumbered = EDQUOT;
#else
// The test uses this name for both the injected and the expected error, so it holds whichever of
// the two errors is chosen.
constexpr int kUnnumbered = ETIMEDOUT;
#endif

// Two handles on one file let a case fail either through an injected fault or through missing
// write access. Both deny nothing, otherwise the second open would be refused.
class LastFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        int error = 0;
        handle = openShared(path, kOpenReadWrite | kOpenCreate, kDenyNone, &error);
        ASSERT_GE(handle, 0) << "error " << error;
        readOnly = openShared(path, kOpenRead, kDenyNone, &error);
        ASSERT_GE(readOnly, 0) << "error " << error;
        // Each test starts with an empty record, whatever opening the files left in it.
        clearLastFailure();
    }
    void TearDown() override {
        // The cases arm faults in two ways, for writes and for other calls, so both kinds are
        // cleared, and before the handles close.
        fault::clear();
        fault::clearCalls();
        closeHandle(readOnly);
        closeHandle(handle);
        clearLastFailure();
    }
    test::TempDir dir;
    std::string path = dir.file("t.dat");
    int handle = -1;
    int readOnly = -1;
};

struct Case {
    const char* name;
    // A std::function rather than a plain function pointer, because some cases capture the data
    // buffer. It must return the error the call answered, not the handle or a byte count.
    std::function<int(const std::string& path, int handle, int readOnly)> fail;  // answers the error
    int osErrno;
    int error;         // what the call answered, in the callers' numbering
    const char* call;
    const char* file;  // in the test's directory; "" for the data file itself
};

TEST_F(LastFailureTest, EachFailingCallTellsWhatWhichFileAndErrno) {
    const char data[4] = {1, 2, 3, 4};
    const Case cases[] = {
        {"open of a missing file",
         [](const std::string& p, int, int) {
             int error = 0;
             openShared(p + ".none", kOpenReadWrite, kDenyNone, &error);
             return error;
         },
         ENOENT, kENOENT, "open", "t.dat.none"},
        {"create in a missing directory",
         [](const std::string& p, int, int) {
             int error = 0;
             // With the create flag the record names the call "create" instead of "open", although
             // both go through openShared.
             openShared(p + ".d/x", kOpenReadWrite | kOpenCreate, kDenyNone, &error);
             return error;
         },
         ENOENT, kENOENT, "create", "t.dat.d/x"},
        {"open refused by a share mode",
         [](const std::string& p, int, int) {
             int error = 0;
             // A share mode refusal is recorded under a call name of its own, "share", which tells
             // it from an EACCES the system gives for missing permissions.
             openShared(p, kOpenRead, kDenyWrite, &error);  // the fixture's handle writes
             return error;
         },
         EACCES, kEACCES, "share", ""},
        {"write through a read-only handle",
         [&](const std::string&, int, int r) { return writeAt(r, data, sizeof data, 0).error; }, EBADF, kEBADF,
         "write", ""},
        {"injected full disk",
         [&](const std::string&, int h, int) {
             fault::failWrite(1, kENOSPC);
             return writeAt(h, data, sizeof data, 0).error;
         },
         ENOSPC, kENOSPC, "write", ""},
        {"injected error without a number of the callers",
         [&](const std::string&, int h, int) {
             // The fault takes its number in the callers' numbering, yet the record must show the
             // errno it started from. That conversion back has to work even for an error that has
             // no number of its own there.
             fault::failWrite(1, crtError(kUnnumbered));
             return writeAt(h, data, sizeof data, 0).error;
         },
         kUnnumbered, crtError(kUnnumbered), "write", ""},
        {"injected truncation fault",
         [](const std::string&, int h, int) {
             fault::failCall(fault::Call::Truncate, 1, kEIO);
             return truncateFile(h, 0);
         },
         EIO, kEIO, "truncate", ""},
        {"injected flush fault",
         [](const std::string&, int h, int) {
             fault::failCall(fault::Call::Flush, 1, kENOSPC);
             return flushFile(h);
         },
         ENOSPC, kENOSPC, "flush", ""},
        {"injected rename fault",
         [](const std::string& p, int, int) {
             fault::failCall(fault::Call::Rename, 1, kENOSPC);
             // The record has room for one path; for this failure it is the source, which stays in
             // place as the fault keeps the rename from happening.
             return renameFile(p, p + ".moved");
         },
         ENOSPC, kENOSPC, "rename", ""},
        {"remove of a missing file", [](const std::string& p, int, int) { return removeFile(p + ".none"); },
         ENOENT, kENOENT, "remove", "t.dat.none"},
        {"rename onto a file that exists",
         [](const std::string& p, int, int) {
             int error = 0;
             // The source is created and closed first, so the existing target is the one thing
             // left that can make the rename fail.
             closeHandle(openShared(p + ".new", kOpenReadWrite | kOpenCreate, kDenyNone, &error));
             // The two numbers differ here: the caller gets kEACCES while the record keeps EEXIST.
             // The recorded path is the target, the file that stood in the way.
             return renameFile(p + ".new", p);
         },
         EEXIST, kEACCES, "rename", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a call that failed to record anything could pass on the record of the case
        // before it.
        clearLastFailure();
        const int answered = c.fail(path, handle, readOnly);
        const Failure f = lastFailure();
        EXPECT_EQ(answered, c.error);
        EXPECT_EQ(f.osErrno, c.osErrno) << std::strerror(f.osErrno);
        EXPECT_EQ(f.error, c.error);
        EXPECT_STREQ(f.call, c.call);
        EXPECT_EQ(f.path, c.file[0] == '\0' ? path : dir.file(c.file));
    }
}

TEST_F(LastFailureTest, KeptThroughSuccessUntilClearedAndCutToFitWhenCopied) {
    int error = 0;
    // The file name alone is as long as the record's path field, so with the directory in front
    // the path cannot fit and must be cut.
    const std::string longName = dir.file(std::string(VDL_OS_FAILURE_PATH_SIZE, 'n'));
    EXPECT_LT(openShared(longName, kOpenRead, kDenyNone, &error), 0);
    const char data[1] = {7};
    ASSERT_EQ(writeAt(handle, data, 1, 0).error, 0);  // a success leaves the record

    VdlOsFailure out{};
    ASSERT_EQ(copyLastFailure(&out), 1);
    EXPECT_EQ(out.osErrno, ENAMETOOLONG);
    EXPECT_STREQ(out.call, "open");
    const std::string copied(out.path);
    // One byte is left for the terminating zero. The last three characters of the text are dots,
    // so the path's own beginning fills the field's size less 4.
    EXPECT_EQ(copied.size(), sizeof out.path - 1);
    EXPECT_EQ(copied.substr(0, 40), longName.substr(0, 40));
    EXPECT_EQ(copied.substr(copied.size() - 3), "...");

    clearLastFailure();
    EXPECT_EQ(lastFailure().osErrno, 0);
    // The same struct still holds the long path from the copy above, so this shows that an empty
    // record overwrites it too, rather than only answering 0.
    EXPECT_EQ(copyLastFailure(&out), 0);
    EXPECT_EQ(out.osErrno, 0);
    EXPECT_STREQ(out.path, "");
}

}  // namespace
}  // namespace vdl::platform
