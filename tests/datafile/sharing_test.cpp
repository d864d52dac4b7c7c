// Several real processes on one table: share modes, the file lock and the
// header lock that orders their header updates. Each child is a process of
// its own (see child_process.h), with open files of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "../driver/driver_fixture.h"
#include "file_lock_when_told.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::test {
namespace {

int32_t openWith(Declaration& decl, uint32_t mode) {
    return call(decl.file(), FILE_OPEN, nullptr, {static_cast<intptr_t>(mode)}).error;
}

// Opens the table (args[0]) in the mode args[3] until told.
VDL_CHILD(holdOpenInMode) {
    Signal opened(args.at(1)), done(args.at(2));
    auto decl = declare(sampleDecl(args.at(0)));
    if (openWith(*decl, static_cast<uint32_t>(std::stoul(args.at(3)))) != 0) return 1;
    opened.post();
    done.wait(30000);
    return call(decl->file(), FILE_CLOSE).error;
}

// Opens the table shared, locks it when told and unlocks it when told.
VDL_CHILD(lockWhenTold) {
    Signal opened(args.at(1)), go(args.at(2)), locked(args.at(3)), done(args.at(4));
    auto decl = declare(sampleDecl(args.at(0)));
    if (openWith(*decl, 0x42) != 0) return 1;
    opened.post();
    return takeFileLockWhenTold(*decl, go, locked, done);
}

// Takes the file lock args[3] times and, while holding it, bumps the
// counter kept in the side file args[1], which has no protection of its own.
VDL_CHILD(bumpUnderFileLock) {
    Signal opened(args.at(2)), go(args.at(3));
    const int rounds = std::stoi(args.at(4));
    auto decl = declare(sampleDecl(args.at(0)));
    if (openWith(*decl, 0x42) != 0) return 1;
    opened.post();
    if (!go.wait(60000)) return 6;
    int error = 0;
    const int counter = platform::openShared(args.at(1), platform::kOpenReadWrite, platform::kDenyNone, &error);
    if (counter < 0) return 7;
    for (int r = 0; r < rounds; ++r) {
        if (call(decl->file(), FILE_LOCKf).error != 0) return 2;
        uint32_t value = 0;
        if (platform::readAt(counter, &value, sizeof value, 0).bytes != sizeof value) return 3;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++value;
        if (platform::writeAt(counter, &value, sizeof value, 0).bytes != sizeof value) return 4;
        if (call(decl->file(), FILE_UNLOCK).error != 0) return 5;
    }
    platform::closeHandle(counter);
    return call(decl->file(), FILE_CLOSE).error;
}

class SharingTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string name = dir.file("shared");
    FileDecl fileDecl = sampleDecl(name);

    void SetUp() override {
        auto decl = declare(fileDecl);
        ASSERT_EQ(call(decl->file(), FILE_CREATE).error, 0);
    }
};

TEST_F(SharingTest, DenyWriteOpenKeepsWritersOutButLetsReadersIn) {
    Signal opened, done;
    const auto child = startChild("holdOpenInMode", {name, opened.token(), done.token(), "34"});  // 0x22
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
    const auto child =
        startChild("lockWhenTold", {name, opened.token(), go.token(), locked.token(), done.token()});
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

// Removing or renaming a table that another process has open, even one
// that denies nothing: Windows refuses it (its opens do not share
// deletion); the POSIX emulation removes and renames the files under the
// other process, which goes on with the files it has open.
TEST_F(SharingTest, RemoveAndRenameOfATableOpenElsewhere) {
    Signal opened, done;
    const auto child = startChild("holdOpenInMode", {name, opened.token(), done.token(), "66"});  // 0x42
    ASSERT_TRUE(opened.wait());
    auto decl = declare(fileDecl);
    const int32_t renamed = call(decl->file(), FILE_RENAME, nullptr, {}, {dir.file("moved")}).error;
#ifdef _WIN32
    // 13: the system's refusal, as a refused open answers it.
    EXPECT_EQ(renamed, 13);
    EXPECT_EQ(call(decl->file(), FILE_REMOVE).error, 13);
    EXPECT_TRUE(platform::fileExists(name + ".DAT"));
#else
    EXPECT_EQ(renamed, 0);
    EXPECT_FALSE(platform::fileExists(name + ".DAT"));
    auto moved = declare(sampleDecl(dir.file("moved")));
    EXPECT_EQ(call(moved->file(), FILE_REMOVE).error, 0);
    EXPECT_FALSE(platform::fileExists(dir.file("moved.DAT")));
#endif
    done.post();
    EXPECT_EQ(waitChild(child), 0) << "the other process closes what it has open";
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
        int error = 0;
        const int h = platform::openShared(counter, platform::kOpenReadWrite | platform::kOpenCreate,
                                           platform::kDenyNone, &error);
        ASSERT_GE(h, 0) << error;
        const uint32_t zero = 0;
        ASSERT_EQ(platform::writeAt(h, &zero, sizeof zero, 0).bytes, sizeof zero);
        platform::closeHandle(h);
    }
    // All open before anyone locks: an open refuses a locked file.
    Signal opened, go;
    std::vector<ChildId> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(startChild("bumpUnderFileLock",
                                      {name, counter, opened.token(), go.token(), std::to_string(kRounds)}));
    }
    for (int p = 0; p < kProcesses; ++p) ASSERT_TRUE(opened.wait(60000));
    for (int p = 0; p < kProcesses; ++p) go.post();
    for (const ChildId c : children) EXPECT_EQ(waitChild(c, 120), 0);
    int error = 0;
    const int h = platform::openShared(counter, platform::kOpenRead, platform::kDenyNone, &error);
    ASSERT_GE(h, 0);
    uint32_t value = 0;
    ASSERT_EQ(platform::readAt(h, &value, sizeof value, 0).bytes, sizeof value);
    platform::closeHandle(h);
    EXPECT_EQ(value, static_cast<uint32_t>(kProcesses * kRounds));
}

}  // namespace
}  // namespace vdl::test
