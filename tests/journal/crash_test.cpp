// Crashes in the middle of transactions. A child process runs transactions
// of a fixed workload over two tables (adds, changes and deletes with
// memos; both tables in every transaction) and reports on a pipe each
// commit it is about to make and each one that answered 0. It is ended
// without warning: killed with SIGKILL at a random moment, or by a
// simulated power cut at a random step that drops every write not yet
// flushed (or keeps a random subset of them, or all of them but the last
// write, torn). The parent then opens both
// tables with recovery on and checks that exactly the committed
// transactions are there (the one whose commit was under way may be either
// way), that the key trees, the deleted chain and the memo chains are
// sound, and that no journal is left.
//
// The default run takes a few rounds per seed and policy; VDL_JOURNAL_LONG=1
// runs many more.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "child_process.h"
#include "journal/transaction.h"
#include "dir_image.h"
#include "journal_table.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::test {
namespace {

// How the child ends. Killed: SIGKILL at a random moment. The others end
// it at a chosen step of the platform layer (a write, truncation, flush,
// directory sync or removal): StepKilled keeps every write the system was
// given, as a killed process does; PowerCut drops every write not flushed
// and every name change not synced; PowerCutKeepingSome keeps a random
// subset of them; PowerCutTearing keeps them all but the last write, torn
// at a sector boundary.
enum class Crash { Killed, StepKilled, PowerCut, PowerCutKeepingSome, PowerCutTearing };

platform::power::Keep keepOf(Crash crash) {
    switch (crash) {
        case Crash::StepKilled:
            return platform::power::Keep::All;
        case Crash::PowerCutKeepingSome:
            return platform::power::Keep::Some;
        case Crash::PowerCutTearing:
            return platform::power::Keep::Torn;
        default:
            return platform::power::Keep::None;
    }
}

uint64_t sizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool longRun() {
    const char* v = std::getenv("VDL_JOURNAL_LONG");
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

// ---- the child's reports ----

struct Report {
    char kind;  // 'B' commit begins, 'C' committed, 'R' rolled back, 'E' failed
    uint32_t number;
    int32_t error;
};

int reportFd = -1;

void send(char kind, uint32_t number, int32_t error = 0) {
    uint8_t bytes[9];
    bytes[0] = static_cast<uint8_t>(kind);
    std::memcpy(bytes + 1, &number, 4);
    std::memcpy(bytes + 5, &error, 4);
    if (::write(reportFd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) ::_exit(97);
}

std::vector<Report> receive(int fd) {
    std::vector<Report> reports;
    uint8_t bytes[9];
    for (;;) {
        size_t got = 0;
        while (got < sizeof bytes) {
            const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
            if (n <= 0) return reports;
            got += static_cast<size_t>(n);
        }
        Report r{static_cast<char>(bytes[0]), 0, 0};
        std::memcpy(&r.number, bytes + 1, 4);
        std::memcpy(&r.error, bytes + 5, 4);
        reports.push_back(r);
    }
}

constexpr uint32_t kPerChild = 60;

// Where the child's crash is armed, set before it starts (a child is a copy
// of the parent: it reads them there). armedNumber 0: at a step counted
// from the child's start; else at a step counted from the start of that
// transaction's commit.
struct Arming {
    uint32_t number = 0;
    uint64_t step = 0;
    uint64_t seed = 0;
    platform::power::Keep keep = platform::power::Keep::None;
} arming;

void beforeCommit(uint32_t number) {
    send('B', number);
    if (arming.number == number) platform::power::failAt(arming.step, arming.seed, arming.keep, 0);
}

class CrashRounds {
public:
    CrashRounds(uint64_t seed, journal::FlushPolicy policy) : work_(seed), rng_(seed) {
        journal::setFlushPolicy(policy);
        journals_ = useJournalDirectory(dir_.path());
        for (const std::string& p : paths_) {
            JTable t(p);
            EXPECT_EQ(t.create(), 0);
        }
    }
    ~CrashRounds() {
        journal::setFlushPolicy(journal::FlushPolicy::EachOperation);
        Vdl$SetProfilePath(nullptr);
    }

    void round(Crash crash) {
        const uint32_t mode = rng_() % 2 ? kExclusive : kShared;
        const bool eachWrite = journal::flushPolicy() == journal::FlushPolicy::EachWrite;
        arming = Arming{};
        arming.seed = rng_();
        arming.keep = keepOf(crash);
        // Half the crashes fall anywhere, half inside a commit, where the
        // windows are narrow.
        if (rng_() % 2) {
            arming.number = next_ + static_cast<uint32_t>(rng_() % 4);
            arming.step = 1 + rng_() % 40;
        } else {
            arming.step = 1 + rng_() % (eachWrite ? 600 : 400);
        }
        const uint64_t delayMicros = 5000 + rng_() % (eachWrite ? 600000 : 300000);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = startChild([&] {
            ::close(fds[0]);
            reportFd = fds[1];
            return child(crash, mode);
        });
        ::close(fds[1]);
        if (crash == Crash::Killed) {
            std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
            ::kill(pid, SIGKILL);
        }
        const int code = waitChild(pid, 120);
        const std::vector<Report> reports = receive(fds[0]);
        ::close(fds[0]);
        if (crash != Crash::Killed) {
            EXPECT_EQ(code, 0) << "the child must end at its crash or after its work";
        }

        std::vector<Rows> expected = models_;
        uint32_t doubt = 0;
        uint32_t last = next_ - 1;
        for (const Report& r : reports) {
            last = std::max(last, r.number);
            if (r.kind == 'B') doubt = r.number;
            if (r.kind == 'C') {
                work_.apply(r.number, expected);
                doubt = 0;
            }
            if (r.kind == 'E') ADD_FAILURE() << "transaction " << r.number << " failed with " << r.error;
        }
        // Half the time the recovery itself is cut short once, the same way.
        if (crash != Crash::Killed && rng_() % 2) {
            const uint64_t step = 1 + rng_() % 60;
            const uint64_t seed = rng_();
            const int recovered = runChild([&] {
                platform::power::record(dir_.path());
                platform::power::failAt(step, seed, keepOf(crash), 0);
                recoverAndRead(mode);
                return 0;
            });
            EXPECT_EQ(recovered, 0);
        }
        const std::vector<Rows> found = recoverAndRead(mode);
        if (found != expected && doubt != 0) {
            // The commit under way at the crash may have been made.
            work_.apply(doubt, expected);
        }
        for (size_t i = 0; i < paths_.size(); ++i) {
            EXPECT_EQ(describe(found[i]), describe(expected[i])) << paths_[i] << " after transaction " << last;
            for (const std::string& p : checkFiles(paths_[i])) ADD_FAILURE() << paths_[i] << ": " << p;
        }
        const std::string journal = journalName(journals_);
        EXPECT_TRUE(!platform::fileExists(journal) || sizeOf(journal) == 0) << "a journal is left";
        if (std::getenv("VDL_JOURNAL_TRACE"))
            std::fprintf(stderr, "round: %zu reports, transactions %u..%u\n", reports.size(), next_, last);
        models_ = found;
        next_ = last + 1;
        if (::testing::Test::HasFailure()) failed_ = true;
    }

    bool failed() const { return failed_; }
    uint32_t transactions() const { return next_ - 1; }

private:
    // Opens both tables with recovery on and reads them, checking the keys
    // against the records.
    std::vector<Rows> recoverAndRead(uint32_t mode) {
        std::vector<Rows> found(paths_.size());
        std::vector<std::unique_ptr<JTable>> tables;
        for (const std::string& p : paths_) {
            tables.push_back(std::make_unique<JTable>(p));
            EXPECT_EQ(tables.back()->recoverOnOpen(), 0);
            EXPECT_EQ(tables.back()->open(mode), 0) << p;
        }
        for (size_t i = 0; i < paths_.size(); ++i) {
            found[i] = tables[i]->rows();
            std::vector<int32_t> byId;
            for (const auto& [id, row] : found[i]) byId.push_back(id);
            EXPECT_EQ(tables[i]->idsInKeyOrder(0), byId) << paths_[i];
            EXPECT_EQ(tables[i]->idsInKeyOrder(1).size(), byId.size()) << paths_[i];
        }
        return found;
    }

    int child(Crash crash, uint32_t mode) {
        if (crash != Crash::Killed) {
            platform::power::record(dir_.path());
            if (arming.number == 0) platform::power::failAt(arming.step, arming.seed, arming.keep, 0);
        }
        std::vector<std::unique_ptr<JTable>> tables;
        std::vector<JTable*> raw;
        for (const std::string& p : paths_) {
            tables.push_back(std::make_unique<JTable>(p));
            if (tables.back()->open(mode) != 0) return 2;
            raw.push_back(tables.back().get());
        }
        std::vector<Rows> models = models_;
        for (uint32_t n = next_; n < next_ + kPerChild; ++n) {
            const Workload::Outcome o = work_.run(n, raw, models, &beforeCommit);
            if (o.error != 0) {
                send('E', n, o.error);
                for (JTable* t : raw) t->rollback();
                return 3;
            }
            send(o.committed ? 'C' : 'R', n);
        }
        return 0;
    }

    TempDir dir_;
    std::string journals_;
    std::vector<std::string> paths_{dir_.file("ORDERS"), dir_.file("PARTS")};
    Workload work_;
    std::mt19937_64 rng_;
    std::vector<Rows> models_ = std::vector<Rows>(2);
    uint32_t next_ = 1;
    bool failed_ = false;
};

struct Suite {
    Crash crash;
    journal::FlushPolicy policy;
};

class Crashes : public ::testing::TestWithParam<Suite> {};

TEST_P(Crashes, LeaveExactlyTheCommittedTransactions) {
    const int rounds = longRun() ? 60 : 5;
    for (uint64_t seed : {11u, 23u, 37u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        CrashRounds r(seed, GetParam().policy);
        for (int i = 0; i < rounds && !r.failed(); ++i) r.round(GetParam().crash);
        EXPECT_GT(r.transactions(), 0u);
    }
}

std::string suiteName(const ::testing::TestParamInfo<Suite>& info) {
    const char* names[] = {"Killed", "StepKilled", "PowerCut", "PowerCutKeepingSome", "PowerCutTearing"};
    return std::string(names[static_cast<int>(info.param.crash)]) +
           (info.param.policy == journal::FlushPolicy::EachWrite ? "_EachWrite" : "_EachOperation");
}

using journal::FlushPolicy;
INSTANTIATE_TEST_SUITE_P(All, Crashes,
                         ::testing::Values(Suite{Crash::Killed, FlushPolicy::EachWrite},
                                           Suite{Crash::Killed, FlushPolicy::EachOperation},
                                           Suite{Crash::StepKilled, FlushPolicy::EachWrite},
                                           Suite{Crash::StepKilled, FlushPolicy::EachOperation},
                                           Suite{Crash::PowerCut, FlushPolicy::EachWrite},
                                           Suite{Crash::PowerCut, FlushPolicy::EachOperation},
                                           Suite{Crash::PowerCutKeepingSome, FlushPolicy::EachWrite},
                                           Suite{Crash::PowerCutKeepingSome, FlushPolicy::EachOperation},
                                           Suite{Crash::PowerCutTearing, FlushPolicy::EachWrite},
                                           Suite{Crash::PowerCutTearing, FlushPolicy::EachOperation}),
                         suiteName);

// ---- every crash point of one transaction ----


struct PointCase {
    journal::FlushPolicy policy;
    bool staleLog;  // a log left by an earlier, committed transaction lies beside A
};

// Two tables with records, and the transaction the tests cut short: an
// add, a change and a delete in A, a change in B.
struct Scene {
    TempDir dir;
    std::string journals = useJournalDirectory(dir.path());
    std::string a = dir.file("A");
    std::string b = dir.file("B");
    std::vector<Rows> before = std::vector<Rows>(2);
    std::vector<Rows> after;

    explicit Scene(bool staleLog) {
        for (int32_t id = 1; id <= 8; ++id)
            before[0][id] = Row{id, id % 2 ? "ODD" : "EVEN", id, std::string(id * 90, 'b')};
        for (int32_t id = 1; id <= 3; ++id) before[1][id] = Row{id, "B", id, ""};
        for (size_t i = 0; i < 2; ++i) {
            JTable t(i == 0 ? a : b);
            EXPECT_EQ(t.create(), 0);
            EXPECT_EQ(t.open(), 0);
            for (const auto& [id, r] : before[i]) EXPECT_EQ(t.add(r), 0);
        }
        if (staleLog) {
            // A committed transaction that died before it could remove its
            // log: the log names a journal that is gone and would undo it.
            EXPECT_EQ(runChild([&] {
                          JTable t(a);
                          if (t.open() != 0 || t.logout() != 0) return 1;
                          Row r = before[0][2];
                          r.name = "COMMITTED";
                          if (t.change(2, r) != 0) return 2;
                          std::filesystem::copy_file(a + ".LOG", a + ".OLD");
                          return t.commit() == 0 ? 0 : 3;
                      }),
                      0);
            std::filesystem::rename(a + ".OLD", a + ".LOG");
            before[0][2].name = "COMMITTED";
        }
        after = before;
        after[0][20] = Row{20, "NEW", 20, std::string(600, 'n')};
        after[0][3].memo = std::string(1300, 'c');
        after[0].erase(5);
        after[1][2].amount = 222;
    }
    ~Scene() { Vdl$SetProfilePath(nullptr); }

    // The transaction; reports 'B' before its commit, 'C' once the commit
    // answered 0. Answers 0 when it ran to its end.
    int transaction(bool commit) {
        JTable ta(a), tb(b);
        if (ta.open() != 0 || tb.open(kShared) != 0) return 2;
        if (ta.logout() != 0 || tb.logout() != 0) return 3;
        if (ta.add(after[0][20]) != 0 || ta.change(3, after[0][3]) != 0 || ta.remove(5) != 0) return 4;
        if (tb.change(2, after[1][2]) != 0) return 5;
        if (!commit) ::kill(::getpid(), SIGKILL);  // abandoned
        send('B', 1);
        if (ta.commit() != 0) return 6;
        send('C', 1);
        tb.commit();
        send('F', 1);
        return 0;
    }

    std::vector<Rows> recoverAndRead() {
        JTable ta(a), tb(b);
        EXPECT_EQ(ta.recoverOnOpen(), 0);
        EXPECT_EQ(tb.recoverOnOpen(), 0);
        EXPECT_EQ(ta.open(), 0);
        EXPECT_EQ(tb.open(), 0);
        return {ta.rows(), tb.rows()};
    }

    void expectSound() {
        for (const std::string& path : {a, b})
            for (const std::string& p : checkFiles(path)) ADD_FAILURE() << path << ": " << p;
        const std::string journal = journalName(journals);
        EXPECT_TRUE(!platform::fileExists(journal) || sizeOf(journal) == 0) << "a journal is left";
    }
};

struct Way {
    platform::power::Keep keep;
    uint64_t seed;
};
const std::vector<Way> kWays = {{platform::power::Keep::All, 0},
                                {platform::power::Keep::None, 0},
                                {platform::power::Keep::Some, 1},
                                {platform::power::Keep::Some, 2},
                                {platform::power::Keep::Torn, 1},
                                {platform::power::Keep::Torn, 2}};

// Runs `body` in a child that is cut short at `step` the given way;
// answers its reports, *finished when it sent 'F'.
std::vector<Report> cutShort(const std::string& root, uint64_t step, const Way& way, const std::function<int()>& body) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const int code = runChild([&] {
        ::close(fds[0]);
        reportFd = fds[1];
        platform::power::record(root);
        platform::power::failAt(step, way.seed, way.keep, 0);
        return body();
    });
    ::close(fds[1]);
    std::vector<Report> reports = receive(fds[0]);
    ::close(fds[0]);
    EXPECT_TRUE(code == 0 || code == -1) << code;
    return reports;
}

bool sent(const std::vector<Report>& reports, char kind) {
    for (const Report& r : reports)
        if (r.kind == kind) return true;
    return false;
}

class EveryCrashPoint : public ::testing::TestWithParam<PointCase> {
protected:
    void SetUp() override { journal::setFlushPolicy(GetParam().policy); }
    void TearDown() override { journal::setFlushPolicy(journal::FlushPolicy::EachOperation); }
};

// One transaction over two tables, cut short at each of its steps in turn,
// each way: the process killed there, the power cut there dropping what was
// not durable, keeping some of it, or keeping all of it but the last write,
// torn at a sector boundary (a log left ending in part of an entry). After
// recovery the tables hold either everything before the transaction or,
// once its commit had begun, possibly everything after it; once the commit
// answered 0, exactly that.
TEST_P(EveryCrashPoint, LeavesTheTransactionWholeOrNotAtAll) {
    Scene scene(GetParam().staleLog);
    const DirImage image(scene.dir.path());
    for (const Way& way : kWays) {
        bool finished = false;
        for (uint64_t step = 1; !finished && step < 400; ++step) {
            SCOPED_TRACE("step " + std::to_string(step) + " keep " + std::to_string(static_cast<int>(way.keep)));
            image.restore();
            const auto reports = cutShort(scene.dir.path(), step, way, [&] { return scene.transaction(true); });
            finished = sent(reports, 'F');
            const std::vector<Rows> found = scene.recoverAndRead();
            if (sent(reports, 'C')) {
                EXPECT_EQ(found, scene.after);
            } else if (!(sent(reports, 'B') && found == scene.after)) {
                EXPECT_EQ(describe(found[0]), describe(scene.before[0]));
                EXPECT_EQ(describe(found[1]), describe(scene.before[1]));
            }
            scene.expectSound();
            if (::testing::Test::HasFailure()) return;
        }
        EXPECT_TRUE(finished) << "the transaction never ran to its end";
    }
}

// A transaction abandoned by a killed process, and its recovery cut short
// at each of its steps in turn, each way: the next recovery finishes the
// undo.
TEST_P(EveryCrashPoint, OfARecoveryLeaveItToBeFinished) {
    Scene scene(GetParam().staleLog);
    EXPECT_EQ(runChild([&] { return scene.transaction(false); }), -1);
    ASSERT_TRUE(platform::fileExists(scene.a + ".LOG"));
    const DirImage image(scene.dir.path());
    for (const Way& way : kWays) {
        bool finished = false;
        for (uint64_t step = 1; !finished && step < 400; ++step) {
            SCOPED_TRACE("step " + std::to_string(step) + " keep " + std::to_string(static_cast<int>(way.keep)));
            image.restore();
            const auto reports = cutShort(scene.dir.path(), step, way, [&] {
                scene.recoverAndRead();
                send('F', 0);
                return 0;
            });
            finished = sent(reports, 'F');
            const std::vector<Rows> found = scene.recoverAndRead();
            EXPECT_EQ(describe(found[0]), describe(scene.before[0]));
            EXPECT_EQ(describe(found[1]), describe(scene.before[1]));
            scene.expectSound();
            if (::testing::Test::HasFailure()) return;
        }
        EXPECT_TRUE(finished) << "the recovery never ran to its end";
    }
}

INSTANTIATE_TEST_SUITE_P(All, EveryCrashPoint,
                         ::testing::Values(PointCase{journal::FlushPolicy::EachWrite, false},
                                           PointCase{journal::FlushPolicy::EachWrite, true},
                                           PointCase{journal::FlushPolicy::EachOperation, false},
                                           PointCase{journal::FlushPolicy::EachOperation, true}),
                         [](const auto& info) {
                             return std::string(info.param.policy == journal::FlushPolicy::EachWrite
                                                    ? "EachWrite"
                                                    : "EachOperation") +
                                    (info.param.staleLog ? "_OverALeftLog" : "");
                         });

}  // namespace
}  // namespace vdl::test
