// Several real processes on one table: share modes, the file lock and the
// header lock that orders their header updates. Files are opened only after
// the fork, so every process has its own open files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "../driver/driver_fixture.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::test {
namespace {

int32_t openWith(Declaration& decl, uint32_t mode) {
    return call(decl.file(), FILE_OPEN, nullptr, {static_cast<intptr_t>(mode)}).error;
}

class SharingTest : public ::testing::Test {
protected:
    TempDir dir;
    FileDecl fileDecl = sampleDecl(dir.file("shared"));

    void SetUp() override {
        auto decl = declare(fileDecl);
        ASSERT_EQ(call(decl->file(), FILE_CREATE).error, 0);
    }
};

TEST_F(SharingTest, DenyWriteOpenKeepsWritersOutButLetsReadersIn) {
    Signal opened, done;
    pid_t child = startChild([&] {
        auto decl = declare(fileDecl);
        if (openWith(*decl, 0x22) != 0) return 1;  // read and write, deny write
        opened.post();
        done.wait();
        return call(decl->file(), FILE_CLOSE).error;
    });
    ASSERT_TRUE(opened.wait());
    auto decl = declare(fileDecl);
    EXPECT_EQ(openWith(*decl, 0x42), 13) << "a writer is refused";
    EXPECT_EQ(openWith(*decl, 0x40), 0) << "a reader that lets others write gets in";
    call(decl->file(), FILE_CLOSE);
    done.post();
    EXPECT_EQ(waitChild(child), 0);
    EXPECT_EQ(openWith(*decl, 0x42), 0) << "the writer gets in once the other has closed";
    call(decl->file(), FILE_CLOSE);
}

TEST_F(SharingTest, FileLockOfOneProcessKeepsOthersOut) {
    Signal opened, go, locked, done;
    pid_t child = startChild([&] {
        auto decl = declare(fileDecl);
        if (openWith(*decl, 0x42) != 0) return 1;
        opened.post();
        go.wait();
        if (call(decl->file(), FILE_LOCKf).error != 0) return 2;
        locked.post();
        done.wait();
        if (call(decl->file(), FILE_UNLOCK).error != 0) return 3;
        return call(decl->file(), FILE_CLOSE).error;
    });
    ASSERT_TRUE(opened.wait());
    auto decl = declare(fileDecl);
    ASSERT_EQ(openWith(*decl, 0x42), 0);
    go.post();
    ASSERT_TRUE(locked.wait());

    auto late = declare(fileDecl);
    EXPECT_EQ(openWith(*late, 0x42), VDL_E_ACCESS) << "opening a locked file";
    EXPECT_EQ(call(decl->file(), FILE_LOCKfi, nullptr, {0}).error, VDL_E_LOCKED);
    done.post();
    EXPECT_EQ(waitChild(child), 0);
    EXPECT_EQ(call(decl->file(), FILE_LOCKf).error, 0);
    EXPECT_EQ(call(decl->file(), FILE_UNLOCK).error, 0);
    EXPECT_EQ(call(decl->file(), FILE_CLOSE).error, 0);
    EXPECT_EQ(openWith(*late, 0x42), 0) << "unlocked again";
    call(late->file(), FILE_CLOSE);
}

// Eight processes take the file lock in turn and, while they hold it, bump a
// counter kept in a plain side file with no protection of its own. Only when
// the header lock orders the test-and-set of the lock bit does no bump get
// lost.
TEST_F(SharingTest, HeaderLockSerialisesTheFileLockOfManyProcesses) {
    constexpr int kProcesses = 8;
    constexpr int kRounds = 25;
    const std::string counter = dir.file("counter");
    {
        int fd = ::open(counter.c_str(), O_CREAT | O_RDWR, 0600);
        int zero = 0;
        ASSERT_EQ(::write(fd, &zero, sizeof zero), static_cast<ssize_t>(sizeof zero));
        ::close(fd);
    }
    // All open before anyone locks: an open refuses a locked file.
    Signal opened, go;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(startChild([&] {
            auto decl = declare(fileDecl);
            if (openWith(*decl, 0x42) != 0) return 1;
            opened.post();
            if (!go.wait(60000)) return 6;
            int fd = ::open(counter.c_str(), O_RDWR);
            for (int r = 0; r < kRounds; ++r) {
                if (call(decl->file(), FILE_LOCKf).error != 0) return 2;
                int value = 0;
                if (::pread(fd, &value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) return 3;
                ::usleep(200);
                ++value;
                if (::pwrite(fd, &value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) return 4;
                if (call(decl->file(), FILE_UNLOCK).error != 0) return 5;
            }
            ::close(fd);
            return call(decl->file(), FILE_CLOSE).error;
        }));
    }
    for (int p = 0; p < kProcesses; ++p) ASSERT_TRUE(opened.wait());
    for (int p = 0; p < kProcesses; ++p) go.post();
    for (pid_t c : children) EXPECT_EQ(waitChild(c, 120), 0);
    int fd = ::open(counter.c_str(), O_RDONLY);
    int value = 0;
    ASSERT_EQ(::pread(fd, &value, sizeof value, 0), static_cast<ssize_t>(sizeof value));
    ::close(fd);
    EXPECT_EQ(value, kProcesses * kRounds);
}

}  // namespace
}  // namespace vdl::test
