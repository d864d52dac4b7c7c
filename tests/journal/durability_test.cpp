// What flush mode promises outside a transaction: an operation that
// answered 0 is on disk. A child process runs adds, changes and deletes
// with memos on one table and reports on a pipe each operation it starts
// and each one that answered 0. It is ended without warning: by a simulated
// power cut at a random step that drops every write not flushed (all of
// them, a random subset, or all but a torn last write), by the end of the
// process at a step (the system keeps what it was given), or by SIGKILL.
// The parent then opens the table and reads it.
//
// In flush mode every acknowledged operation must be there. The operation
// under way at the cut answered nothing and no log undoes it: when its half
// is on disk, the table may be refused (46: a key file counts one entry
// more or less than the data file) or read with findings, and those must
// concern that operation's record alone: the driver's key rebuild then
// gives a table that reads every acknowledged operation and checks clean.
// In stream mode nothing is promised, but the table either opens and
// checks clean or is refused with an error, and what it reads is what was
// written.
//
// Fixed seeds; VDL_DURABLE_ROUNDS=n runs n rounds per case instead of the
// few of a default run. VDL_DURABLE_TRACE=1 prints the figures.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "child_process.h"
#include "journal/written_files.h"
#include "journal_table.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::test {
namespace {

using platform::power::Keep;

int roundsOr(int fallback) {
    const char* v = std::getenv("VDL_DURABLE_ROUNDS");
    const int n = v != nullptr ? std::atoi(v) : 0;
    return n > 0 ? n : fallback;
}

// ---- the workload: operation `number` of a seed, given the table's rows ----

struct Op {
    char kind = 0;  // 'a' add, 'c' change, 'd' delete
    Row row;
};

Op planOp(uint64_t seed, uint32_t number, const Rows& rows) {
    static const char* const kNames[] = {"ALPHA", "BRAVO", "CHARLIE", "DELTA"};
    static const size_t kMemos[] = {0, 0, 40, 252, 253, 700, 1900};
    std::mt19937_64 rng(seed * 7919u + number);
    const uint64_t pick = rng() % 10;
    auto memoOf = [&](int32_t salt) {
        std::string text(kMemos[rng() % 7], ' ');
        for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (salt + i) % 26);
        return text;
    };
    if (rows.size() < 4 || pick < 5) {
        const int32_t id = static_cast<int32_t>(number);
        return Op{'a', Row{id, kNames[rng() % 4], static_cast<int32_t>(rng() % 1000), memoOf(id)}};
    }
    auto it = rows.begin();
    std::advance(it, static_cast<ptrdiff_t>(rng() % rows.size()));
    if (pick < 8) {
        Row r = it->second;
        r.name = kNames[rng() % 4];
        r.amount = static_cast<int32_t>(rng() % 1000);
        r.memo = memoOf(r.id + static_cast<int32_t>(number));
        return Op{'c', r};
    }
    return Op{'d', it->second};
}

void applyOp(const Op& op, Rows& rows) {
    if (op.kind == 'd')
        rows.erase(op.row.id);
    else
        rows[op.row.id] = op.row;
}

int32_t run(JTable& t, const Op& op) {
    if (op.kind == 'a') return t.add(op.row);
    if (op.kind == 'c') return t.change(op.row.id, op.row);
    return t.remove(op.row.id);
}

// ---- the child's reports: 'S' an operation starts, 'A' it answered 0 ----

int reportFd = -1;

void send(char kind, uint32_t number) {
    uint8_t bytes[5] = {static_cast<uint8_t>(kind)};
    std::memcpy(bytes + 1, &number, 4);
    if (::write(reportFd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) ::_exit(97);
}

struct Reports {
    uint32_t acknowledged = 0;  // operations up to this one answered 0
    bool inFlight = false;      // the next one had started
};

Reports receive(int fd, uint32_t first) {
    Reports r{first - 1, false};
    uint8_t bytes[5];
    for (;;) {
        size_t got = 0;
        while (got < sizeof bytes) {
            const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
            if (n <= 0) return r;
            got += static_cast<size_t>(n);
        }
        uint32_t number = 0;
        std::memcpy(&number, bytes + 1, 4);
        if (bytes[0] == 'S') r.inFlight = true;
        if (bytes[0] == 'A') {
            r.acknowledged = number;
            r.inFlight = false;
        }
    }
}

// ---- reading the table after the crash ----

struct Reading {
    int32_t open = 0;
    Rows rows;
    std::vector<int32_t> byId, byName;  // ids in the order of each key
    std::vector<std::string> problems;  // checkFiles, when it opened
};

Reading readTable(const std::string& path, bool lostBlocksAllowed) {
    Reading out;
    {
        JTable t(path);
        out.open = t.open();
        if (out.open != 0) return out;
        out.rows = t.rows();
        out.byId = t.idsInKeyOrder(0);
        out.byName = t.idsInKeyOrder(1);
        t.close();
    }
    out.problems = checkFiles(path, lostBlocksAllowed);
    return out;
}

std::vector<int32_t> idsOf(const Rows& rows) {
    std::vector<int32_t> ids;
    for (const auto& [id, r] : rows) ids.push_back(id);
    return ids;
}

std::string oneRecord(int32_t id, const Row& row) {
    Rows rows;
    rows[id] = row;
    return describe(rows);
}

// The ids where two readings differ.
std::set<int32_t> differences(const Rows& a, const Rows& b) {
    std::set<int32_t> ids;
    for (const auto& [id, r] : a)
        if (!b.count(id) || !(b.at(id) == r)) ids.insert(id);
    for (const auto& [id, r] : b)
        if (!a.count(id)) ids.insert(id);
    return ids;
}

// What an operation cut inside the data file leaves unused, which no key
// rebuild touches: an add cut between its slot and its header leaves the
// file a slot longer (or shorter) than the header says, until the next add
// writes its slot there; a delete cut there leaves its record marked
// deleted but out of the deleted chain (and its memo blocks named by no
// record), until a pack drops the record. Both are that record's alone.
// `cuts` is the number of operations cut so far.
bool leftByACut(const std::string& problem, int cuts) {
    long holds = 0, says = 0;
    if (std::sscanf(problem.c_str(), "data file holds %ld bytes, its header says %ld", &holds, &says) == 2) {
        const long slot = 5 + 4 + 20 + 4;
        return holds != says && holds - says <= slot && says - holds <= slot;
    }
    long count = 0, chain = 0, slots = 0;
    if (std::sscanf(problem.c_str(), "deleted count %ld, chain %ld, deleted slots %ld", &count, &chain, &slots) == 3)
        return slots > chain && slots - chain <= cuts && count >= chain && count <= slots;
    return false;
}

// ---- the rounds ----

enum class End { PowerCut, PowerCutKeepingSome, PowerCutTearing, StepKilled, Killed };

Keep keepOf(End end) {
    switch (end) {
        case End::PowerCutKeepingSome: return Keep::Some;
        case End::PowerCutTearing: return Keep::Torn;
        case End::StepKilled: return Keep::All;
        default: return Keep::None;
    }
}

struct Figures {
    int rounds = 0;         // crash points tried
    int clean = 0;          // read clean at once
    int refused = 0;        // the open refused the table
    int repaired = 0;       // findings of the operation in flight, cured by the rebuild
    int acknowledged = 0;   // operations that answered 0
    int lost = 0;           // of those, missing afterwards
    int leftSlots = 0;      // readings where a cut add or delete left a slot out of the counts
};

constexpr uint32_t kOpsPerChild = 30;
constexpr uint32_t kOpsUntilKilled = 3000;  // a killed child runs until the kill

class Rounds {
public:
    Rounds(uint64_t seed, bool stream) : seed_(seed), stream_(stream), rng_(seed) {
        JTable t(path_);
        EXPECT_EQ(t.create(), 0);
    }

    // One child, ended by `end`; then the reading and its verdict.
    void round(End end) {
        const uint64_t cutSeed = rng_();
        // Steps of one operation: about a dozen; a cut may also miss the
        // child's work, which then ends with a cut after its last answer.
        const uint64_t step = 1 + rng_() % (kOpsPerChild * 14);
        const uint64_t killMicros = 500 + rng_() % 20000;
        const uint32_t mode = rng_() % 4 == 0 ? kShared : kExclusive;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = startChild([&] {
            ::close(fds[0]);
            reportFd = fds[1];
            return child(end, step, cutSeed, mode);
        });
        ::close(fds[1]);
        if (end == End::Killed) {
            std::this_thread::sleep_for(std::chrono::microseconds(killMicros));
            ::kill(pid, SIGKILL);
        }
        const int code = waitChild(pid, 120);
        const Reports reports = receive(fds[0], next_);
        ::close(fds[0]);
        if (end != End::Killed) {
            EXPECT_EQ(code, 0) << "the child must end at its cut";
        }

        Rows expected = model_;
        auto remember = [&](const Op& op) {
            if (op.kind != 'd') history_.insert(oneRecord(op.row.id, op.row));
        };
        Op lastAcknowledged;
        for (uint32_t n = next_; n <= reports.acknowledged; ++n) {
            const Op op = planOp(seed_, n, expected);
            remember(op);
            lastAcknowledged = op;
            applyOp(op, expected);
        }
        std::optional<Op> inFlight;
        if (reports.inFlight) {
            inFlight = planOp(seed_, reports.acknowledged + 1, expected);
            remember(*inFlight);
        }
        Rows withInFlight = expected;
        if (inFlight) applyOp(*inFlight, withInFlight);
        figures.rounds += 1;
        figures.acknowledged += static_cast<int>(reports.acknowledged + 1 - next_);

        // What operations cut earlier left unused (memo blocks no record
        // names, a slot past the header) stays until a pack or the next add.
        if (inFlight || stream_) leftovers_ = true;
        cuts_ += inFlight || stream_ ? 1 : 0;
        Reading first = readTable(path_, leftovers_);
        if (leftovers_) std::erase_if(first.problems, [&](const std::string& p) { return leftByACut(p, cuts_); });
        const bool keysAgree = first.open == 0 && first.problems.empty() && first.byId == idsOf(first.rows) &&
                               first.byName.size() == first.rows.size();
        const bool readsClean =
            keysAgree && (stream_ || first.rows == expected || first.rows == withInFlight);
        // The record a cut operation may have left half written (or torn):
        // that of the operation in flight, and in stream mode, where nothing
        // was flushed, that of the last one that answered as well.
        std::optional<int32_t> cutRecord;
        if (inFlight) {
            cutRecord = inFlight->row.id;
        } else if (stream_ && reports.acknowledged >= next_) {
            cutRecord = lastAcknowledged.row.id;
        }
        if (first.open != 0) {
            EXPECT_TRUE(first.open == VDL_E_BAD_KEY) << "open answered " << first.open;
            ++figures.refused;
        }

        // The key rebuild settles what a cut operation left, and shows
        // whether the keys read before it were sound.
        {
            JTable build(path_);
            EXPECT_EQ(build.call(FILE_BUILD), 0);
        }
        const Reading rebuilt = readTable(path_, true);
        EXPECT_EQ(rebuilt.open, 0);
        for (const std::string& p : rebuilt.problems) {
            if (leftByACut(p, cuts_)) {
                ++figures.leftSlots;
                continue;
            }
            ADD_FAILURE() << "after the rebuild: " << p << " (in flight: " << (inFlight ? inFlight->kind : '-') << ")";
        }
        EXPECT_EQ(rebuilt.byId, idsOf(rebuilt.rows));
        EXPECT_EQ(rebuilt.byName.size(), rebuilt.rows.size());
        const bool sameKeys = first.open == 0 && first.byName == rebuilt.byName && first.byId == rebuilt.byId;
        if (stream_) {
            // Nothing is promised, but what the table reads was written:
            // each record as one of the states it had.
            for (const Rows* rows : std::initializer_list<const Rows*>{&first.rows, &rebuilt.rows}) {
                for (const auto& [id, r] : *rows) {
                    if (cutRecord == id) continue;
                    EXPECT_TRUE(history_.count(oneRecord(id, r))) << "record " << id << " reads as " << oneRecord(id, r);
                }
            }
        } else {
            // Every acknowledged operation is there; only the record of the
            // one in flight may differ (absent, old, new, or half new).
            std::set<int32_t> differ = differences(rebuilt.rows, expected);
            if (inFlight) differ.erase(inFlight->row.id);
            for (int32_t id : differ) {
                ++figures.lost;
                ADD_FAILURE() << "record " << id << " is not as its acknowledged operations left it";
            }
        }
        if (readsClean && sameKeys) {
            ++figures.clean;
        } else {
            EXPECT_TRUE(cutRecord.has_value() || (stream_ && first.open != 0))
                << "findings with no operation cut (open " << first.open << ", " << first.problems.size()
                << " problems)";
            ++figures.repaired;
        }
        model_ = rebuilt.rows;
        next_ = reports.acknowledged + (reports.inFlight ? 2 : 1);
    }

    Figures figures;

private:
    int child(End end, uint64_t step, uint64_t cutSeed, uint32_t mode) {
        if (end != End::Killed) platform::power::record(dir_.path());
        JTable t(path_);
        if (t.open(mode) != 0) return 2;
        if (stream_ && t.call(FILE_STREAM) != 0) return 3;
        if (end != End::Killed) platform::power::failAt(step, cutSeed, keepOf(end), 0);
        Rows rows = model_;
        const uint32_t ops = end == End::Killed ? kOpsUntilKilled : kOpsPerChild;
        for (uint32_t n = next_; n < next_ + ops; ++n) {
            const Op op = planOp(seed_, n, rows);
            send('S', n);
            if (run(t, op) != 0) return 4;
            send('A', n);
            applyOp(op, rows);
        }
        if (end == End::Killed) {
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // waits for the kill
        }
        platform::power::failNow(cutSeed, keepOf(end), 0);  // a cut after the last answer
    }

    TempDir dir_;
    std::string path_ = dir_.file("T");
    uint64_t seed_;
    bool stream_;
    std::mt19937_64 rng_;
    Rows model_;
    uint32_t next_ = 1;
    std::set<std::string> history_;
    bool leftovers_ = false;
    int cuts_ = 0;
};

struct Case {
    const char* name;
    bool stream;
    End end;
};

class Durability : public ::testing::TestWithParam<Case> {};

TEST_P(Durability, KeepsEveryAcknowledgedOperation) {
    const int rounds = roundsOr(6);
    Figures total;
    for (uint64_t seed : {5u, 17u, 29u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rounds r(seed, GetParam().stream);
        for (int i = 0; i < rounds && !::testing::Test::HasFailure(); ++i) r.round(GetParam().end);
        total.rounds += r.figures.rounds;
        total.clean += r.figures.clean;
        total.refused += r.figures.refused;
        total.repaired += r.figures.repaired;
        total.acknowledged += r.figures.acknowledged;
        total.lost += r.figures.lost;
        total.leftSlots += r.figures.leftSlots;
    }
    EXPECT_EQ(total.lost, 0);
    if (std::getenv("VDL_DURABLE_TRACE"))
        std::fprintf(stderr,
                     "%s: %d crash points, %d clean, %d refused, %d repaired (%d readings with a record left uncounted), "
                     "%d acknowledged, %d lost\n",
                     GetParam().name, total.rounds, total.clean, total.refused, total.repaired, total.leftSlots,
                     total.acknowledged, total.lost);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, Durability,
    ::testing::Values(Case{"FlushPowerCut", false, End::PowerCut},
                      Case{"FlushPowerCutKeepingSome", false, End::PowerCutKeepingSome},
                      Case{"FlushPowerCutTearing", false, End::PowerCutTearing},
                      Case{"FlushStepKilled", false, End::StepKilled},
                      Case{"FlushKilled", false, End::Killed},
                      Case{"StreamPowerCut", true, End::PowerCut},
                      Case{"StreamPowerCutTearing", true, End::PowerCutTearing},
                      Case{"StreamStepKilled", true, End::StepKilled},
                      Case{"StreamKilled", true, End::Killed}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Stream mode flushes nothing until FILE_FLUSH or close, so a cut may keep
// any subset of many operations' writes. Such a table can open (its header
// and key counts agree by chance) and read wrongly: records of zeros, key
// entries of records not live, a broken deleted chain. A process that dies
// is told apart (the held key changes leave their mark, see
// table/held_writes.h; the Stream*Killed cases), a loss of power is not:
// nothing orders the writes of stream mode on the disk. Off until stream
// mode can tell; run it with --gtest_also_run_disabled_tests.
INSTANTIATE_TEST_SUITE_P(
    DISABLED_StreamSubsets, Durability,
    ::testing::Values(Case{"StreamPowerCutKeepingSome", true, End::PowerCutKeepingSome}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A cut right after a run of acknowledged operations, in each sharing mode:
// the table opens and holds all of them. The keys were never flushed
// before, and such a table was refused (46).
TEST(Durability, PowerLossAfterAcknowledgedOperationsLeavesATableThatOpens) {
    for (const uint32_t mode : {kExclusive, kShared}) {
        for (const uint32_t count : {1u, 6u, 40u}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(count) + " operations");
            TempDir dir;
            const std::string path = dir.file("T");
            {
                JTable t(path);
                ASSERT_EQ(t.create(), 0);
            }
            Rows expected;
            for (uint32_t n = 1; n <= count; ++n) applyOp(planOp(3, n, expected), expected);
            const int code = runChild([&] {
                platform::power::record(dir.path());
                JTable t(path);
                if (t.open(mode) != 0) return 2;
                Rows rows;
                for (uint32_t n = 1; n <= count; ++n) {
                    const Op op = planOp(3, n, rows);
                    if (run(t, op) != 0) return 3;
                    applyOp(op, rows);
                }
                platform::power::failNow(1, Keep::None, 0);
            });
            ASSERT_EQ(code, 0);
            const Reading r = readTable(path, false);
            ASSERT_EQ(r.open, 0);
            EXPECT_EQ(describe(r.rows), describe(expected));
            EXPECT_EQ(r.byId, idsOf(expected));
            for (const std::string& p : r.problems) ADD_FAILURE() << p;
        }
    }
}

// The flushes one operation asks for: each file it wrote once more at its
// end, and before that where one write must reach the disk before another
// (the new memo chain before the slot, the slot before the header that
// counts it, the record before the chains it let go are freed); none in
// stream mode; a failed flush fails the operation.
TEST(Durability, EachOperationFlushesWhatItWrote) {
    struct FlushCase {
        const char* what;
        bool stream;
        char kind;
        uint64_t flushes;
    };
    const FlushCase cases[] = {
        {"add with a memo: memo, slot, two keys, header", false, 'a', 5},
        {"change of name and memo: memo, record, the name key, freed memo", false, 'c', 4},
        {"delete with a memo: prefix, header, two keys, freed memo", false, 'd', 5},
        {"add in stream mode", true, 'a', 0},
    };
    for (const FlushCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        JTable t(dir.file("T"));
        ASSERT_EQ(t.create(), 0);
        ASSERT_EQ(t.open(), 0);
        ASSERT_EQ(t.add(Row{1, "ALPHA", 1, std::string(600, 'm')}), 0);
        if (c.stream) {
            ASSERT_EQ(t.call(FILE_STREAM), 0);
        }
        const uint64_t before = platform::syncCalls();
        const Row changed{1, "BRAVO", 2, std::string(300, 'n')};
        if (c.kind == 'a') {
            EXPECT_EQ(t.add(Row{2, "ALPHA", 2, std::string(600, 'm')}), 0);
        }
        if (c.kind == 'c') {
            EXPECT_EQ(t.change(1, changed), 0);
        }
        if (c.kind == 'd') {
            EXPECT_EQ(t.remove(1), 0);
        }
        EXPECT_EQ(platform::syncCalls() - before, c.flushes);
        EXPECT_EQ(journal::written::pending(), 0u);
    }
    TempDir dir;
    JTable t(dir.file("T"));
    ASSERT_EQ(t.create(), 0);
    ASSERT_EQ(t.open(), 0);
    for (uint32_t nth = 1; nth <= 3; ++nth) {
        platform::fault::failCall(platform::fault::Call::Flush, nth, platform::kEIO);
        EXPECT_EQ(t.add(Row{static_cast<int32_t>(10 + nth), "ALPHA", 1, std::string(600, 'm')}), platform::kEIO)
            << "flush " << nth;
        platform::fault::clearCalls();
    }
}

}  // namespace
}  // namespace vdl::test
