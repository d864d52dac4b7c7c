// Holding, watching and the file lock between real processes. Each child
// is a process of its own (see child_process.h), with files of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../driver/driver_fixture.h"
#include "child_process.h"
#include "common/le.h"
#include "datafile/record_prefix.h"
#include "file_lock_when_told.h"
#include "record_tables.h"
#include "table_files.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::test {
namespace {

using Clock = std::chrono::steady_clock;

int32_t openShared(Declaration& decl) { return call(decl.file(), FILE_OPEN, nullptr, {0x42}).error; }
int32_t get(Declaration& decl, uint32_t n) {
    return call(decl.file(), FILE_GETfl, nullptr, {static_cast<intptr_t>(n)}).error;
}
uint8_t storedStatus(Declaration& decl, uint32_t n) { return rawSlot(decl, n).at(0); }

// The children: args[0] is the table, the signals follow.

// Changes record 1 and holds it at once, as another program would.
VDL_CHILD(changeAndHoldRecordOne) {
    auto decl = declare(recordTableDecl(args.at(0)));
    if (openShared(*decl) != 0 || get(*decl, 1) != 0) return 1;
    decl->setString("REC:NAME", "CHANGED");
    if (call(decl->file(), FILE_PUT).error != 0) return 2;
    if (call(decl->file(), FILE_HOLDfi, nullptr, {1}).error != 0 || get(*decl, 1) != 0) return 3;
    return call(decl->file(), FILE_CLOSE).error;
}

// Opens the table shared, holds record 1, posts `held` and waits for
// `done`. Answers 0, or 1 when the open fails, 2 when the hold does.
int32_t holdRecordOneUntil(Declaration& decl, Signal& held, Signal& done) {
    if (openShared(decl) != 0) return 1;
    if (call(decl.file(), FILE_HOLDf).error != 0 || get(decl, 1) != 0) return 2;
    held.post();
    done.wait(30000);
    return 0;
}

// Holds record 1 until told, then releases it.
VDL_CHILD(holdRecordOneUntilTold) {
    Signal held(args.at(1)), done(args.at(2));
    auto decl = declare(recordTableDecl(args.at(0)));
    if (int32_t failed = holdRecordOneUntil(*decl, held, done)) return failed;
    if (call(decl->file(), FILE_RELEASE).error != 0) return 3;
    return call(decl->file(), FILE_CLOSE).error;
}

// Holds record 1 and then stops acting; it ends without giving the hold
// back, leaving the held bit as a process that hangs would.
VDL_CHILD(holdRecordOneAndHang) {
    Signal held(args.at(1)), done(args.at(2));
    auto decl = declare(recordTableDecl(args.at(0)));
    if (int32_t failed = holdRecordOneUntil(*decl, held, done)) return failed;
    std::_Exit(0);
}

// Locks the file when told and unlocks it when told.
VDL_CHILD(lockFileWhenTold) {
    Signal go(args.at(1)), locked(args.at(2)), done(args.at(3));
    auto decl = declare(recordTableDecl(args.at(0)));
    if (openShared(*decl) != 0) return 1;
    return takeFileLockWhenTold(*decl, go, locked, done);
}

// Holds record 1 and locks the file, then waits to be killed.
VDL_CHILD(holdAndLockUntilKilled) {
    Signal opened(args.at(1)), go(args.at(2)), held(args.at(3));
    auto decl = declare(recordTableDecl(args.at(0)));
    if (openShared(*decl) != 0) return 1;
    opened.post();
    go.wait(30000);
    if (call(decl->file(), FILE_HOLDf).error != 0 || get(*decl, 1) != 0) return 2;
    if (call(decl->file(), FILE_LOCKf).error != 0) return 3;
    held.post();
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 4;
}

// When told, changes record 1 and closes.
VDL_CHILD(changeRecordOneWhenTold) {
    Signal go(args.at(1)), changed(args.at(2));
    go.wait(30000);
    auto decl = declare(recordTableDecl(args.at(0)));
    if (openShared(*decl) != 0 || get(*decl, 1) != 0) return 1;
    decl->setString("REC:NAME", "FROM CHILD");
    if (call(decl->file(), FILE_PUT).error != 0) return 2;
    call(decl->file(), FILE_CLOSE);
    changed.post();
    return 0;
}

class RecordHoldTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string name = dir.file("held");
    FileDecl fileDecl = recordTableDecl(name);

    void SetUp() override {
        auto decl = declare(fileDecl);
        ASSERT_EQ(call(decl->file(), FILE_CREATE).error, 0);
        ASSERT_EQ(openShared(*decl), 0);
        for (int i = 1; i <= 2; ++i) {
            decl->setInt("REC:NUMBER", i);
            decl->setString("REC:NAME", "ORIGINAL");
            ASSERT_EQ(call(decl->file(), FILE_ADD).error, 0);
        }
        ASSERT_EQ(call(decl->file(), FILE_CLOSE).error, 0);
    }
};

TEST_F(RecordHoldTest, CloseGivesTheHoldBack) {
    {
        auto decl = declare(fileDecl);
        ASSERT_EQ(openShared(*decl), 0);
        ASSERT_EQ(call(decl->file(), FILE_HOLDf).error, 0);
        ASSERT_EQ(get(*decl, 1), 0);
        ASSERT_TRUE(storedStatus(*decl, 1) & datafile::kStatusHeld);
        ASSERT_EQ(call(decl->file(), FILE_CLOSE).error, 0);
        ASSERT_EQ(openShared(*decl), 0);
        EXPECT_FALSE(storedStatus(*decl, 1) & datafile::kStatusHeld) << "closing left the record marked held";
        ASSERT_EQ(call(decl->file(), FILE_CLOSE).error, 0);
    }
    // Another program can change and hold the record at once.
    EXPECT_EQ(runChild("changeAndHoldRecordOne", {name}), 0);
}

TEST_F(RecordHoldTest, RecordHeldByAnotherProcessIsReadableButNotWritable) {
    Signal held, done;
    const auto child = startChild("holdRecordOneUntilTold", {name, held.token(), done.token()});
    ASSERT_TRUE(held.wait());
    auto decl = declare(fileDecl);
    ASSERT_EQ(openShared(*decl), 0);
    EXPECT_TRUE(storedStatus(*decl, 1) & datafile::kStatusHeld) << "the hold is marked on disk";

    EXPECT_EQ(get(*decl, 1), 0) << "a read without a hold takes the held record as it is";
    EXPECT_EQ(decl->getString("REC:NAME"), "ORIGINAL");
    EXPECT_EQ(call(decl->file(), FILE_PUT).error, VDL_E_ACCESS);
    EXPECT_EQ(call(decl->file(), FILE_DELETE).error, VDL_E_ACCESS);

    ASSERT_EQ(call(decl->file(), FILE_HOLDfi, nullptr, {1}).error, 0);
    const auto start = Clock::now();
    EXPECT_EQ(get(*decl, 1), VDL_E_HELD);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(waited, 900);  // whole seconds of a millisecond clock
    EXPECT_LT(waited, 5000);

    // Holding another record is no trouble, and reading the next one gives
    // the first hold back.
    ASSERT_EQ(call(decl->file(), FILE_HOLDf).error, 0);
    ASSERT_EQ(get(*decl, 2), 0);
    EXPECT_TRUE(storedStatus(*decl, 2) & datafile::kStatusHeld);
    ASSERT_EQ(get(*decl, 2), 0);
    EXPECT_FALSE(storedStatus(*decl, 2) & datafile::kStatusHeld);

    done.post();
    EXPECT_EQ(waitChild(child), 0);
    EXPECT_FALSE(storedStatus(*decl, 1) & datafile::kStatusHeld) << "FILE_RELEASE clears the mark";
    ASSERT_EQ(get(*decl, 1), 0);
    decl->setString("REC:NAME", "CHANGED");
    EXPECT_EQ(call(decl->file(), FILE_PUT).error, 0);
    call(decl->file(), FILE_CLOSE);
}

TEST_F(RecordHoldTest, RecoverTakesOverAHoldOfAProcessThatStoppedAnswering) {
    // Record 1 is held by a process that lives on but no longer acts: its
    // hold is honoured until RECOVER gives up waiting for it.
    Signal held, done;
    const auto child = startChild("holdRecordOneAndHang", {name, held.token(), done.token()});
    ASSERT_TRUE(held.wait());
    auto decl = declare(fileDecl);
    ASSERT_EQ(openShared(*decl), 0);
    ASSERT_TRUE(storedStatus(*decl, 1) & datafile::kStatusHeld);
    ASSERT_EQ(call(decl->file(), FILE_HOLDfi, nullptr, {0}).error, 0);
    EXPECT_EQ(get(*decl, 1), VDL_E_HELD) << "without RECOVER the mark is honoured";

    ASSERT_EQ(call(decl->file(), FILE_SEND, nullptr, {}, {"RECOVER=1"}).error, 0);
    ASSERT_EQ(call(decl->file(), FILE_HOLDf).error, 0);
    const auto start = Clock::now();
    EXPECT_EQ(get(*decl, 1), 0);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 900);
    EXPECT_TRUE(storedStatus(*decl, 1) & datafile::kStatusHeld) << "held again, now by this file";
    ASSERT_EQ(call(decl->file(), FILE_RELEASE).error, 0);
    EXPECT_EQ(storedStatus(*decl, 1), datafile::kStatusAdded);
    call(decl->file(), FILE_CLOSE);
    done.post();
    EXPECT_EQ(waitChild(child), 0);
}

// The lock and the hold of a process that died are seen to be gone at once
// (their owner marks went with the process), not waited out.
TEST_F(RecordHoldTest, LockAndHoldOfAKilledProcessAreTakenAtOnce) {
    Signal opened, go, held;
    const auto child = startChild("holdAndLockUntilKilled", {name, opened.token(), go.token(), held.token()});
    ASSERT_TRUE(opened.wait());
    auto decl = declare(fileDecl);
    ASSERT_EQ(openShared(*decl), 0);  // before the lock: a locked file could not be opened
    go.post();
    ASSERT_TRUE(held.wait());
    ASSERT_EQ(call(decl->file(), FILE_HOLDfi, nullptr, {0}).error, 0);
    EXPECT_EQ(get(*decl, 1), VDL_E_HELD) << "a live holder is honoured";
    EXPECT_EQ(call(decl->file(), FILE_LOCKfi, nullptr, {0}).error, VDL_E_LOCKED);

    EXPECT_EQ(killChild(child), -1);
    const auto start = Clock::now();
    EXPECT_EQ(call(decl->file(), FILE_LOCKfi, nullptr, {5}).error, 0);
    EXPECT_EQ(call(decl->file(), FILE_UNLOCK).error, 0);
    ASSERT_EQ(call(decl->file(), FILE_HOLDfi, nullptr, {5}).error, 0);
    EXPECT_EQ(get(*decl, 1), 0);
    decl->setString("REC:NAME", "TAKEN OVER");
    EXPECT_EQ(call(decl->file(), FILE_PUT).error, 0);
    // Windows frees the locks of a process a moment after it ends (seen
    // under wine): a first look may still find the owner and look again a
    // second later. A live owner would keep the five seconds' wait to its
    // end.
#ifdef _WIN32
    constexpr int kAtOnceMs = 2500;
#else
    constexpr int kAtOnceMs = 1000;
#endif
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), kAtOnceMs);
    call(decl->file(), FILE_CLOSE);
}

TEST_F(RecordHoldTest, FileLockedByAnotherProcessRefusesWritesButAnswersReads) {
    Signal go, locked, done;
    const auto child = startChild("lockFileWhenTold", {name, go.token(), locked.token(), done.token()});
    auto decl = declare(fileDecl);
    ASSERT_EQ(openShared(*decl), 0);  // a locked file could not be opened
    go.post();
    ASSERT_TRUE(locked.wait());
    EXPECT_EQ(get(*decl, 1), 0);
    EXPECT_EQ(call(decl->file(), FILE_PUT).error, VDL_E_LOCKED);
    EXPECT_EQ(call(decl->file(), FILE_DELETE).error, VDL_E_LOCKED);
    EXPECT_EQ(call(decl->file(), FILE_ADD).error, VDL_E_LOCKED);
    const CallResult records = call(decl->file(), FILE_RECORDSf);
    EXPECT_EQ(records.error, 0);
    EXPECT_EQ(records.value, 2u);
    done.post();
    EXPECT_EQ(waitChild(child), 0);
    EXPECT_EQ(call(decl->file(), FILE_ADD).error, 0);
    call(decl->file(), FILE_CLOSE);
}

TEST_F(RecordHoldTest, WatchedRecordChangedByAnotherProcessRefusesThePut) {
    Signal go, changed;
    const auto child = startChild("changeRecordOneWhenTold", {name, go.token(), changed.token()});
    auto decl = declare(fileDecl);
    ASSERT_EQ(openShared(*decl), 0);
    ASSERT_EQ(call(decl->file(), FILE_WATCH).error, 0);
    ASSERT_EQ(get(*decl, 1), 0);
    go.post();
    ASSERT_TRUE(changed.wait());
    EXPECT_EQ(waitChild(child), 0);

    decl->setString("REC:NAME", "FROM PARENT");
    EXPECT_EQ(call(decl->file(), FILE_PUT).error, VDL_E_WATCH_CHANGED);
    ASSERT_EQ(get(*decl, 1), 0);
    EXPECT_EQ(decl->getString("REC:NAME"), "FROM CHILD") << "the refused put wrote nothing";
    // Unwatched, the put goes through.
    decl->setString("REC:NAME", "FROM PARENT");
    EXPECT_EQ(call(decl->file(), FILE_PUT).error, 0);
    call(decl->file(), FILE_CLOSE);
}

}  // namespace
}  // namespace vdl::test

