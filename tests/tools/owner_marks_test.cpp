// File locks and record holds of processes that died: the survivors see at
// once that the owner is gone and go on, vdl check names what a dead owner
// left and vdl recover clears it. Real processes (fork), each opening the
// table only after the fork; a process is killed with SIGKILL, which no
// code of its own survives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../driver/driver_fixture.h"
#include "child_process.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"
#include "vdl_runner.h"

namespace vdl::test {
namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

int32_t openShared(Declaration& decl) { return call(decl.file(), FILE_OPEN, nullptr, {0x42}).error; }
int32_t get(Declaration& decl, uint32_t n) {
    return call(decl.file(), FILE_GETfl, nullptr, {static_cast<intptr_t>(n)}).error;
}

[[noreturn]] void waitToBeKilled() {
    for (;;) ::pause();
}

int killed(pid_t child) {
    ::kill(child, SIGKILL);
    return waitChild(child);
}

bool says(const VdlRun& run, const std::string& text) { return (run.out + run.err).find(text) != std::string::npos; }

// NUMBER and VALUE, a unique key on NUMBER; record 1 is a counter (NUMBER 0).
class OwnerMarkTest : public ::testing::Test {
protected:
    TempDir dir;
    FileDecl fileDecl;

    void SetUp() override {
        fileDecl.name = dir.file("own");
        fileDecl.attributes = VDL_FO_CREATE;
        fileDecl.fields = {{"OWN:NUMBER", FieldType::Long, 4}, {"OWN:VALUE", FieldType::Long, 4}};
        fileDecl.keys = {{"OWNKEY", "OWN:BYNUMBER", 0, {1}}};
        auto decl = declare(fileDecl);
        ASSERT_EQ(call(decl->file(), FILE_CREATE).error, 0);
        ASSERT_EQ(openShared(*decl), 0);
        for (int i = 0; i < 3; ++i) {
            decl->setInt("OWN:NUMBER", i);
            decl->setInt("OWN:VALUE", 0);
            ASSERT_EQ(call(decl->file(), FILE_ADD).error, 0);
        }
        ASSERT_EQ(call(decl->file(), FILE_CLOSE).error, 0);
    }
};

TEST_F(OwnerMarkTest, FileLockOfAKilledProcessIsTakenAtOnce) {
    Signal opened, go, locked;
    const pid_t owner = startChild([&] {
        auto decl = declare(fileDecl);
        if (openShared(*decl) != 0) return 1;
        opened.post();
        go.wait();
        if (call(decl->file(), FILE_LOCKf).error != 0) return 2;
        locked.post();
        waitToBeKilled();
    });
    ASSERT_TRUE(opened.wait());
    auto decl = declare(fileDecl);
    ASSERT_EQ(openShared(*decl), 0);
    go.post();
    ASSERT_TRUE(locked.wait());
    EXPECT_EQ(call(decl->file(), FILE_LOCKfi, nullptr, {0}).error, VDL_E_LOCKED) << "a live owner is honoured";
    EXPECT_EQ(call(decl->file(), FILE_PUT).error, VDL_E_LOCKED);

    EXPECT_EQ(killed(owner), -1);
    // FILE_LOCKf has no limit: a waiter that cannot go on is killed by the
    // timeout instead of hanging the test.
    const int waiter = runChild(
        [&] {
            auto other = declare(fileDecl);
            const auto start = Clock::now();
            if (openShared(*other) != 0) return 1;  // an open refuses a live lock
            if (call(other->file(), FILE_LOCKf).error != 0) return 2;
            if (msSince(start) > 1000) return 3;
            if (call(other->file(), FILE_UNLOCK).error != 0) return 4;
            return call(other->file(), FILE_CLOSE).error;
        },
        10);
    ASSERT_EQ(waiter, 0);
    const auto start = Clock::now();
    EXPECT_EQ(call(decl->file(), FILE_LOCKf).error, 0);
    EXPECT_EQ(get(*decl, 1), 0);
    decl->setInt("OWN:VALUE", 1);
    EXPECT_EQ(call(decl->file(), FILE_PUT).error, 0);
    EXPECT_EQ(call(decl->file(), FILE_UNLOCK).error, 0);
    EXPECT_LT(msSince(start), 1000);
    EXPECT_EQ(call(decl->file(), FILE_CLOSE).error, 0);
}

TEST_F(OwnerMarkTest, HoldsOfAKilledProcessAreTakenAtOnce) {
    // The owner holds record 2 through one open and record 3 through another.
    Signal opened, go, held;
    const pid_t owner = startChild([&] {
        auto first = declare(fileDecl);
        auto second = declare(fileDecl);
        if (openShared(*first) != 0 || openShared(*second) != 0) return 1;
        opened.post();
        go.wait();
        if (call(first->file(), FILE_HOLDf).error != 0 || get(*first, 2) != 0) return 2;
        if (call(second->file(), FILE_HOLDf).error != 0 || get(*second, 3) != 0) return 3;
        held.post();
        waitToBeKilled();
    });
    ASSERT_TRUE(opened.wait());
    auto decl = declare(fileDecl);
    ASSERT_EQ(openShared(*decl), 0);
    go.post();
    ASSERT_TRUE(held.wait());
    ASSERT_EQ(call(decl->file(), FILE_HOLDfi, nullptr, {0}).error, 0);
    EXPECT_EQ(get(*decl, 2), VDL_E_HELD) << "a live holder is honoured";
    ASSERT_EQ(get(*decl, 3), 0);
    EXPECT_EQ(call(decl->file(), FILE_PUT).error, VDL_E_ACCESS);

    EXPECT_EQ(killed(owner), -1);
    // A hold-armed read waits no more: with a limit of 5 seconds, a fault
    // shows as 43 after them rather than as a hang.
    auto start = Clock::now();
    ASSERT_EQ(call(decl->file(), FILE_HOLDfi, nullptr, {5}).error, 0);
    EXPECT_EQ(get(*decl, 2), 0);
    EXPECT_LT(msSince(start), 1000);
    decl->setInt("OWN:VALUE", 22);
    EXPECT_EQ(call(decl->file(), FILE_PUT).error, 0) << "held now by this file";
    // A change of a record the dead process held, without a hold.
    start = Clock::now();
    ASSERT_EQ(get(*decl, 3), 0);
    decl->setInt("OWN:VALUE", 33);
    EXPECT_EQ(call(decl->file(), FILE_PUT).error, 0);
    EXPECT_LT(msSince(start), 1000);
    EXPECT_EQ(call(decl->file(), FILE_CLOSE).error, 0);

    const VdlRun check = runVdl(dir, {"check", "own"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// A lock or hold taken through another open of this same process is live:
// the probe tells opens apart, not processes.
TEST_F(OwnerMarkTest, LockAndHoldOfAnotherOpenInThisProcessAreLive) {
    auto owner = declare(fileDecl);
    auto other = declare(fileDecl);
    ASSERT_EQ(openShared(*owner), 0);
    ASSERT_EQ(openShared(*other), 0);
    ASSERT_EQ(call(owner->file(), FILE_HOLDf).error, 0);
    ASSERT_EQ(get(*owner, 2), 0);
    ASSERT_EQ(call(other->file(), FILE_HOLDfi, nullptr, {0}).error, 0);
    EXPECT_EQ(get(*other, 2), VDL_E_HELD);
    ASSERT_EQ(get(*other, 2), 0);
    EXPECT_EQ(call(other->file(), FILE_DELETE).error, VDL_E_ACCESS);
    ASSERT_EQ(call(owner->file(), FILE_RELEASE).error, 0);

    ASSERT_EQ(call(owner->file(), FILE_LOCKf).error, 0);
    EXPECT_EQ(call(other->file(), FILE_LOCKfi, nullptr, {0}).error, VDL_E_LOCKED);
    auto late = declare(fileDecl);
    EXPECT_EQ(openShared(*late), VDL_E_ACCESS);
    const VdlRun check = runVdl(dir, {"check", "own"});
    EXPECT_FALSE(says(check, "no live owner")) << check.out << check.err;
    ASSERT_EQ(call(owner->file(), FILE_UNLOCK).error, 0);
    EXPECT_EQ(call(other->file(), FILE_LOCKfi, nullptr, {0}).error, 0);
    EXPECT_EQ(call(other->file(), FILE_UNLOCK).error, 0);
    call(other->file(), FILE_CLOSE);
    call(owner->file(), FILE_CLOSE);
}

TEST_F(OwnerMarkTest, CheckNamesWhatADeadOwnerLeftAndRecoverClearsIt) {
    Signal held;
    const pid_t owner = startChild([&] {
        auto decl = declare(fileDecl);
        if (openShared(*decl) != 0) return 1;
        if (call(decl->file(), FILE_HOLDf).error != 0 || get(*decl, 2) != 0) return 2;
        if (call(decl->file(), FILE_LOCKf).error != 0) return 3;
        held.post();
        waitToBeKilled();
    });
    ASSERT_TRUE(held.wait());
    const VdlRun live = runVdl(dir, {"check", "own"});
    EXPECT_FALSE(says(live, "no live owner")) << live.out << live.err;
    EXPECT_EQ(killed(owner), -1);

    const VdlRun check = runVdl(dir, {"check", "own"});
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    EXPECT_TRUE(says(check, "file lock bit set but no live owner")) << check.out;
    EXPECT_TRUE(says(check, "record 2: held but no live owner")) << check.out;
    const VdlRun recover = runVdl(dir, {"recover", "own"});
    EXPECT_EQ(recover.status, 0) << recover.out << recover.err;
    EXPECT_TRUE(says(recover, "cleared the file lock")) << recover.out;
    EXPECT_TRUE(says(recover, "released 1 record held")) << recover.out;
    const VdlRun after = runVdl(dir, {"check", "own"});
    EXPECT_EQ(after.status, 0) << after.out << after.err;
}

// ---- many processes, one killed inside its file lock ----

// Operations per process: 2000 (about 10 seconds, most of it waiting for
// the disk), half as many under the address sanitizer; VDL_OWNER_TEST_OPS
// sets any count.
int operationsPerProcess() {
    if (const char* ops = std::getenv("VDL_OWNER_TEST_OPS")) return std::max(1, std::atoi(ops));
#if defined(__SANITIZE_ADDRESS__)
    return 1000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return 1000;
#endif
#endif
    return 2000;
}

constexpr int kProcesses = 8;
constexpr int kVictim = 3;
// The file lock is not fair: on a busy machine a process may lose it to the
// others for a while, but never for long.
constexpr int64_t kLongestWaitMs = 5000;

// What one process reports, in its own slot of a shared file, as it goes:
// the counter's increments that answered 0 and its longest wait.
struct Report {
    int32_t increments = 0;
    int32_t longestWaitMs = 0;
    int32_t done = 0;
};

class Worker {
public:
    Worker(const FileDecl& fileDecl, int process, const std::string& reports, const std::string& model)
        : decl_(declare(fileDecl)), process_(process), random_(1000u + static_cast<unsigned>(process)),
          model_(model) {
        fd_ = ::open(reports.c_str(), O_RDWR);
    }
    ~Worker() {
        if (fd_ >= 0) ::close(fd_);
    }

    // 0 when every step answered as it should; otherwise the step's number
    // times 100 plus what failed.
    int run(int operations, Signal* opened, Signal* go, Signal* lockedToDie) {
        // All open before any locks: an open refuses a file locked by a
        // live process.
        if (fd_ < 0 || openShared(*decl_) != 0) return 1;
        opened->post();
        if (!go->wait(60000)) return 2;
        for (int step = 1; step <= operations; ++step) {
            if (lockedToDie != nullptr && step == operations / 2) {
                if (call(decl_->file(), FILE_LOCKf).error != 0) return 3;
                lockedToDie->post();
                waitToBeKilled();
            }
            const int failed = oneStep();
            if (failed != 0) return step * 100 + failed;
            if (longest_ > kLongestWaitMs) return step * 100 + 99;
        }
        report_.done = 1;
        publish();
        // Its own records, as the table has them now.
        for (const auto& [record, row] : rows_) {
            if (get(*decl_, record) != 0) return 4;
            if (decl_->getInt("OWN:NUMBER") != row.first || decl_->getInt("OWN:VALUE") != row.second) return 5;
        }
        std::ofstream out(model_);
        for (const auto& [record, row] : rows_) out << row.first << ' ' << row.second << '\n';
        return call(decl_->file(), FILE_CLOSE).error == 0 && out.good() ? 0 : 6;
    }

private:
    // A write refused while another process has the file locked is tried
    // again; the time spent is the wait.
    int32_t untilNotLocked(uint32_t code) {
        const auto start = Clock::now();
        int32_t error;
        while ((error = call(decl_->file(), code).error) == VDL_E_LOCKED) {
            if (msSince(start) > 2 * kLongestWaitMs) break;
            ::usleep(200);
        }
        longest_ = std::max(longest_, msSince(start));
        return error;
    }

    uint32_t anyRecord() {
        auto it = rows_.begin();
        std::advance(it, std::uniform_int_distribution<size_t>(0, rows_.size() - 1)(random_));
        return it->first;
    }

    int oneStep() {
        const int pick = std::uniform_int_distribution<int>(0, 99)(random_);
        if (pick < 15) return increment();
        if (pick < 45 || rows_.size() < 4) {
            const int64_t number = int64_t{process_ + 1} * 1000000 + nextNumber_++;
            const int64_t value = std::uniform_int_distribution<int64_t>(0, 1 << 30)(random_);
            decl_->setInt("OWN:NUMBER", number);
            decl_->setInt("OWN:VALUE", value);
            if (untilNotLocked(FILE_ADD) != 0) return 10;
            const uint32_t record = static_cast<uint32_t>(call(decl_->file(), FILE_POINTERf).value);
            if (record == 0 || rows_.count(record) != 0) return 11;
            rows_[record] = {number, value};
            return 0;
        }
        const uint32_t record = anyRecord();
        if (get(*decl_, record) != 0) return 20;
        if (decl_->getInt("OWN:NUMBER") != rows_[record].first || decl_->getInt("OWN:VALUE") != rows_[record].second)
            return 21;
        if (pick < 70) return 0;  // a get
        if (pick < 90) {
            const int64_t value = std::uniform_int_distribution<int64_t>(0, 1 << 30)(random_);
            decl_->setInt("OWN:VALUE", value);
            if (untilNotLocked(FILE_PUT) != 0) return 30;
            rows_[record].second = value;
            return 0;
        }
        if (untilNotLocked(FILE_DELETE) != 0) return 40;
        rows_.erase(record);
        return 0;
    }

    // Record 1 counts, under the file lock, the increments that answered 0.
    int increment() {
        const auto start = Clock::now();
        if (call(decl_->file(), FILE_LOCKf).error != 0) return 50;
        longest_ = std::max(longest_, msSince(start));
        if (get(*decl_, 1) != 0) return 51;
        decl_->setInt("OWN:VALUE", decl_->getInt("OWN:VALUE") + 1);
        const int32_t put = call(decl_->file(), FILE_PUT).error;
        if (put == 0) {
            ++report_.increments;
            publish();
        }
        if (call(decl_->file(), FILE_UNLOCK).error != 0) return 52;
        return put == 0 ? 0 : 53;
    }

    void publish() {
        report_.longestWaitMs = static_cast<int32_t>(longest_);
        (void)!::pwrite(fd_, &report_, sizeof report_, static_cast<off_t>(process_ * sizeof(Report)));
    }

    std::unique_ptr<Declaration> decl_;
    int process_;
    std::mt19937 random_;
    std::string model_;
    int fd_ = -1;
    int64_t nextNumber_ = 0;
    int64_t longest_ = 0;
    Report report_;
    std::map<uint32_t, std::pair<int64_t, int64_t>> rows_;  // record: NUMBER, VALUE
};

TEST_F(OwnerMarkTest, ManyProcessesGoOnPastOneKilledInsideItsLock) {
    const int operations = operationsPerProcess();
    const std::string reports = dir.file("reports");
    {
        std::vector<Report> zero(kProcesses);
        std::ofstream out(reports, std::ios::binary);
        out.write(reinterpret_cast<const char*>(zero.data()), static_cast<std::streamsize>(zero.size() * sizeof(Report)));
    }
    auto modelOf = [&](int p) { return dir.file("model" + std::to_string(p)); };
    Signal opened, go, lockedToDie;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(startChild([&, p] {
            Worker worker(fileDecl, p, reports, modelOf(p));
            const int failed = worker.run(operations, &opened, &go, p == kVictim ? &lockedToDie : nullptr);
            if (p == kVictim) lockedToDie.post();  // it did not get to its lock
            if (failed != 0) std::fprintf(stderr, "process %d: step %d failed with %d\n", p, failed / 100, failed % 100);
            return failed == 0 ? 0 : 1;
        }));
    }
    for (int p = 0; p < kProcesses; ++p) EXPECT_TRUE(opened.wait(60000));
    const auto start = Clock::now();
    for (int p = 0; p < kProcesses; ++p) go.post();
    const bool victimLocked = lockedToDie.wait(120000);
    if (victimLocked)
        EXPECT_EQ(killed(children[kVictim]), -1);
    else
        ADD_FAILURE() << "the process to kill never took its lock: it answered " << waitChild(children[kVictim], 1);
    for (int p = 0; p < kProcesses; ++p)
        if (p != kVictim) EXPECT_EQ(waitChild(children[p], victimLocked ? 120 : 1), 0) << "process " << p;
    if (!victimLocked) return;
    const int64_t took = msSince(start);

    std::vector<Report> report(kProcesses);
    {
        std::ifstream in(reports, std::ios::binary);
        in.read(reinterpret_cast<char*>(report.data()), static_cast<std::streamsize>(report.size() * sizeof(Report)));
    }
    int64_t increments = 0;
    for (int p = 0; p < kProcesses; ++p) {
        increments += report[p].increments;
        if (p == kVictim) continue;
        EXPECT_EQ(report[p].done, 1) << "process " << p;
        EXPECT_LE(report[p].longestWaitMs, kLongestWaitMs) << "process " << p;
    }

    // The table against what the survivors say they left.
    std::multiset<std::pair<int64_t, int64_t>> expected, found;
    for (int p = 0; p < kProcesses; ++p) {
        if (p == kVictim) continue;
        std::ifstream in(modelOf(p));
        int64_t number, value;
        while (in >> number >> value) expected.insert({number, value});
    }
    auto decl = declare(fileDecl);
    ASSERT_EQ(openShared(*decl), 0);
    ASSERT_EQ(get(*decl, 1), 0);
    EXPECT_EQ(decl->getInt("OWN:VALUE"), increments) << "the counter against the increments that answered 0";
    ASSERT_EQ(call(decl->file(), FILE_SETf).error, 0);
    while (call(decl->file(), FILE_NEXT).error == 0) {
        const int64_t number = decl->getInt("OWN:NUMBER");
        const int64_t process = number / 1000000 - 1;
        if (number >= 1000000 && process != kVictim) found.insert({number, decl->getInt("OWN:VALUE")});
    }
    EXPECT_EQ(call(decl->file(), FILE_CLOSE).error, 0);
    std::vector<std::pair<int64_t, int64_t>> missing, extra;
    std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(), std::back_inserter(missing));
    std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    EXPECT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < missing.size() && i < 5; ++i)
        ADD_FAILURE() << "missing: number " << missing[i].first << " value " << missing[i].second;
    for (size_t i = 0; i < extra.size() && i < 5; ++i)
        ADD_FAILURE() << "not expected: number " << extra[i].first << " value " << extra[i].second;

    const VdlRun check = runVdl(dir, {"check", "own"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    std::cout << kProcesses << " processes x " << operations << " operations: " << took << " ms, " << increments
              << " increments\n";
}

}  // namespace
}  // namespace vdl::test
