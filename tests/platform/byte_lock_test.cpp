// Byte-range locks: the data file's one-byte header lock keeps out every
// other handle, in this process or another, until it is released or its
// handle is closed.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "file_content.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace vdl::platform {
namespace {

class ByteLockTest : public ::testing::Test {
protected:
    void SetUp() override { test::writeContent(path, std::string(100, 'a')); }
    int open(uint32_t access) {
        int error = 0;
        const int h = openShared(path, access, kDenyNone, &error);
        EXPECT_GE(h, 0) << "error " << error;
        return h;
    }
    test::TempDir dir;
    std::string path = dir.file("table.dat");
};

TEST_F(ByteLockTest, HeaderLockBetweenDescriptorsOfOneProcess) {
    // Read-only handles take part too: a shared reader refreshes the header
    // under the same lock.
    for (uint32_t access : {kOpenRead, kOpenReadWrite}) {
        const int first = open(access);
        const int second = open(access);
        EXPECT_EQ(tryLockRange(first, 0, 1), 0);
        EXPECT_EQ(tryLockRange(first, 0, 1), 0) << "the holder may lock again";
        EXPECT_EQ(tryLockRange(second, 0, 1), kEACCES);
        EXPECT_EQ(tryLockRange(second, 1, 10), 0) << "other bytes are free";
        EXPECT_EQ(unlockRange(first, 0, 1), 0);
        EXPECT_EQ(tryLockRange(second, 0, 1), 0);
        closeHandle(second);
        EXPECT_EQ(tryLockRange(first, 0, 1), 0) << "closing drops the lock";
        closeHandle(first);
    }
}

// Opens the file and tries the header lock while the parent holds it and
// again once the parent has closed its handle.
VDL_CHILD(tryHeaderLockWhileHeld) {
    test::Signal refused(args.at(1)), closed(args.at(2));
    int error = 0;
    const int mine = openShared(args.at(0), kOpenRead, kDenyNone, &error);
    if (mine < 0) return 2;
    const int whileHeld = tryLockRange(mine, 0, 1);
    refused.post();
    if (!closed.wait(30000)) return 5;
    const int afterClose = tryLockRange(mine, 0, 1);
    closeHandle(mine);
    if (whileHeld != kEACCES) return 3;
    return afterClose == 0 ? 0 : 4;
}

TEST_F(ByteLockTest, HeaderLockExcludesAnotherProcessUntilClose) {
    const int h = open(kOpenReadWrite);
    ASSERT_EQ(tryLockRange(h, 0, 1), 0);
    test::Signal refused, closed;
    const auto child = test::startChild("tryHeaderLockWhileHeld", {path, refused.token(), closed.token()});
    ASSERT_TRUE(refused.wait());
    closeHandle(h);
    closed.post();
    EXPECT_EQ(test::waitChild(child), 0);
}

TEST_F(ByteLockTest, ShareModeBytesAreOutOfReach) {
    const int h = open(kOpenReadWrite);
    EXPECT_EQ(tryLockRange(h, 0, 0), kEINVAL) << "a zero length would reach the end of all files";
    EXPECT_EQ(tryLockRange(h, uint64_t{1} << 62, 1), kEINVAL);
    EXPECT_EQ(tryLockRange(h, (uint64_t{1} << 62) - 1, 2), kEINVAL);
    EXPECT_EQ(tryLockRange(h, (uint64_t{1} << 62) - 1, 1), 0);
    closeHandle(h);
}

}  // namespace
}  // namespace vdl::platform
