// Byte-range locks: the data file's one-byte header lock keeps out every
// other handle, in this process or another, until it is released or its
// handle is closed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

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

// Locks the header byte; frees it after args[3] milliseconds, or when told
// when that is 0.
VDL_CHILD(holdHeaderLock) {
    test::Signal locked(args.at(1)), release(args.at(2));
    const int ms = std::stoi(args.at(3));
    int error = 0;
    const int h = openShared(args.at(0), kOpenReadWrite, kDenyNone, &error);
    if (h < 0) return 2;
    if (tryLockRange(h, 0, 1) != 0) return 3;
    locked.post();
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else {
        release.wait(30000);
    }
    const int unlocked = unlockRange(h, 0, 1);
    closeHandle(h);
    return unlocked == 0 ? 0 : 4;
}

// Reads and writes of bytes another process has locked. Windows locks keep
// other handles from the bytes (the platform layer then waits up to a
// second for them to be freed, as long as the header lock's own wait);
// POSIX locks, and wine's, keep out only other locks.
TEST_F(ByteLockTest, TransfersOverBytesAnotherProcessLocked) {
    using Clock = std::chrono::steady_clock;
    const int h = open(kOpenReadWrite);
    char buffer[10] = {};
    {
        // Freed within the wait: the read answers in full everywhere.
        test::Signal locked, release;
        const auto child = test::startChild("holdHeaderLock", {path, locked.token(), release.token(), "300"});
        ASSERT_TRUE(locked.wait());
        EXPECT_EQ(readAt(h, buffer, 10, 0).bytes, 10u);
        EXPECT_EQ(std::string(buffer, 10), std::string(10, 'a'));
        EXPECT_EQ(test::waitChild(child), 0);
    }
    {
        // Held on: bytes beside the lock are free everywhere; the locked
        // byte is refused by Windows once the wait is over.
        test::Signal locked, release;
        const auto child = test::startChild("holdHeaderLock", {path, locked.token(), release.token(), "0"});
        ASSERT_TRUE(locked.wait());
        EXPECT_EQ(readAt(h, buffer, 9, 1).bytes, 9u);
        EXPECT_EQ(writeAt(h, "b", 1, 1).bytes, 1u);
        for (const bool write : {false, true}) {
            const auto start = Clock::now();
            const IoResult r = write ? writeAt(h, "c", 1, 0) : readAt(h, buffer, 10, 0);
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
#ifdef _WIN32
            if (r.error != 0) {
                EXPECT_EQ(r.error, kEACCES) << "write " << write;
                EXPECT_GE(waited, 900) << "write " << write << ": the transfer waits for the lock first";
                continue;
            }
#endif
            EXPECT_EQ(r.bytes, write ? 1u : 10u) << "write " << write;
            EXPECT_LT(waited, 500) << "write " << write;
        }
        release.post();
        EXPECT_EQ(test::waitChild(child), 0);
    }
    closeHandle(h);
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
