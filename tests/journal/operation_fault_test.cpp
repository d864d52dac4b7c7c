// A disk that fails during an operation outside a transaction: a full disk,
// EIO or a short write, a failing flush or rename, once or from then on
// (and a full disk whose truncations fail as well, so that cutting a file
// back fails). The failed operation answers an error, and the table holds
// exactly the operations that answered 0 before it: every file byte for
// byte as before a failed add, the table opening again and checking clean
// (by the format's own checker and by `vdl check`).
//
// VDL_FAULT_SCRIPT_OPS sets the number of adds the script starts with (the
// rest of the script grows with it); VDL_FAULT_VDL_EVERY how often the end
// state is also given to `vdl check`; VDL_FAULT_TRACE=1 prints the figures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../tools/vdl_runner.h"
#include "journal_table.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "vdl/codes.h"

namespace vdl::test {
namespace {

using platform::fault::Call;

enum class Kind { Write, ShortWrite, Flush, Rename };

struct FaultCase {
    const char* name;
    Kind kind;
    int error;
    bool andAfter;  // every later call of the kind fails too
    bool cutsFail = false;  // and every truncation from the first on
};

const FaultCase kCases[] = {
    {"full disk once", Kind::Write, platform::kENOSPC, false},
    {"full disk from then on", Kind::Write, platform::kENOSPC, true},
    {"EIO once", Kind::Write, platform::kEIO, false},
    {"full disk once, cutting back failing", Kind::Write, platform::kENOSPC, false, true},
    {"short write once", Kind::ShortWrite, 0, false},
    {"short write from then on", Kind::ShortWrite, 0, true},
    {"flush once", Kind::Flush, platform::kEIO, false},
    {"flush from then on", Kind::Flush, platform::kEIO, true},
    {"rename once", Kind::Rename, platform::kEIO, false},
    {"rename from then on", Kind::Rename, platform::kEIO, true},
};

Call callOf(Kind kind) {
    switch (kind) {
        case Kind::Flush: return Call::Flush;
        default: return Call::Rename;
    }
}

void disarm() {
    platform::fault::clear();
    platform::fault::clearCalls();
}

void arm(const FaultCase& c, uint32_t nth) {
    disarm();
    if (c.kind == Kind::Write) platform::fault::failWrite(nth, c.error, 0, c.andAfter);
    else if (c.kind == Kind::ShortWrite) platform::fault::failWrite(nth, platform::kEIO, 1, c.andAfter);
    else platform::fault::failCall(callOf(c.kind), nth, c.error, c.andAfter);
    if (c.cutsFail) platform::fault::failCall(Call::Truncate, 1, platform::kEIO, true);
}

// Calls of the faulted kind since arm.
uint32_t seen(const FaultCase& c) {
    if (c.kind == Kind::Write || c.kind == Kind::ShortWrite) return platform::fault::writesSeen();
    return platform::fault::callsSeen(callOf(c.kind));
}

size_t fromEnvironment(const char* name, size_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    const long value = std::strtol(text, nullptr, 10);
    return value > 0 ? static_cast<size_t>(value) : fallback;
}

bool tracing() {
    const char* text = std::getenv("VDL_FAULT_TRACE");
    return text != nullptr && text[0] != '\0' && text[0] != '0';
}

using Files = std::map<std::string, std::vector<uint8_t>>;

Files filesIn(const std::string& dir) {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = readBytes(entry.path().string());
    return files;
}

void putFiles(const std::string& dir, const Files& files) {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file() && !files.count(entry.path().filename().string()))
            std::filesystem::remove(entry.path());
    for (const auto& [name, bytes] : files) writeBytes(dir + "/" + name, bytes);
}

std::string differences(const Files& before, const Files& after) {
    std::string out;
    for (const auto& [name, bytes] : before) {
        auto it = after.find(name);
        if (it == after.end()) out += name + " is gone; ";
        else if (it->second != bytes)
            out += name + " changed (" + std::to_string(bytes.size()) + " -> " + std::to_string(it->second.size()) +
                   " bytes); ";
    }
    for (const auto& [name, bytes] : after)
        if (!before.count(name)) out += name + " is new; ";
    return out;
}

// `vdl check` of the table, as a user would run it: empty when it passes.
std::string vdlCheck(const TempDir& dir, const std::string& table) {
    const VdlRun run = runVdl(dir, {"check", table});
    if (run.status == 0) return {};
    return "vdl check exited " + std::to_string(run.status) + ": " + run.out + run.err;
}

std::string nameFor(std::mt19937_64& rng) {
    // Few distinct names, long enough to fill the name key's nodes quickly.
    return "NAME-" + std::string(12, static_cast<char>('A' + rng() % 6));
}

std::string memoFor(std::mt19937_64& rng, int32_t id) {
    const size_t lengths[] = {0, 0, 40, 252, 253, 600, 1300};
    std::string text(lengths[rng() % 7], ' ');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (id + i) % 26);
    return text;
}

// ---- the regression: a full disk during a key node split ----

// The add of record `splitId` splits a node of a key file (the file grows).
TEST(OperationFaults, FullDiskDuringANodeSplitLeavesEveryFileAsBefore) {
    TempDir dir;
    const std::string path = dir.file("SPLIT");
    std::mt19937_64 rng(7);
    Rows model;
    std::vector<int32_t> splits;  // adds that grew a key file
    {
        JTable t(path);
        ASSERT_EQ(t.create(), 0);
        ASSERT_EQ(t.open(), 0);
        for (int32_t id = 1; id <= 90 && splits.size() < 3; ++id) {
            const auto k1 = std::filesystem::file_size(path + ".K01"), k2 = std::filesystem::file_size(path + ".K02");
            const Row row{id, nameFor(rng), id, memoFor(rng, id)};
            ASSERT_EQ(t.add(row), 0);
            model[id] = row;
            // Past the first few records, a key file grows only by a split.
            if (id > 8 && (std::filesystem::file_size(path + ".K01") != k1 ||
                           std::filesystem::file_size(path + ".K02") != k2))
                splits.push_back(id);
        }
    }
    ASSERT_FALSE(splits.empty()) << "no add split a key node";

    for (const int32_t splitId : splits) {
        // The table just before the split.
        TempDir scene;
        const std::string table = scene.file("SPLIT");
        Rows before;
        {
            JTable t(table);
            ASSERT_EQ(t.create(), 0);
            ASSERT_EQ(t.open(), 0);
            for (const auto& [id, row] : model) {
                if (id >= splitId) break;
                ASSERT_EQ(t.add(row), 0);
                before[id] = row;
            }
        }
        const Files image = filesIn(scene.path());
        for (const bool andAfter : {false, true}) {
            uint32_t nth = 1;
            for (; nth < 200; ++nth) {
                SCOPED_TRACE("split at " + std::to_string(splitId) + ", write " + std::to_string(nth) +
                             (andAfter ? " from then on" : " once"));
                putFiles(scene.path(), image);
                bool fired = false;
                {
                    JTable t(table);
                    ASSERT_EQ(t.open(), 0);
                    platform::fault::failWrite(nth, platform::kENOSPC, 0, andAfter);
                    const int32_t answer = t.add(model.at(splitId));
                    fired = platform::fault::writesSeen() >= nth;
                    if (fired) {
                        EXPECT_NE(answer, 0);
                        if (andAfter) {
                            EXPECT_NE(t.add(Row{9999, "LATER", 1, "x"}), 0);
                        }
                    } else {
                        EXPECT_EQ(answer, 0);
                    }
                    disarm();
                }
                if (!fired) break;
                EXPECT_EQ(differences(image, filesIn(scene.path())), "");
                EXPECT_EQ(checkFiles(table), std::vector<std::string>{});
                EXPECT_EQ(vdlCheck(scene, "SPLIT"), "");
                JTable again(table);
                ASSERT_EQ(again.open(), 0);
                EXPECT_EQ(describe(again.rows()), describe(before));
            }
            EXPECT_GT(nth, 3u) << "the split add made too few writes to be a split";
        }
    }
}

// ---- what the block keeps in memory ----

// A failed change gives the block back its current record and the header
// that stream mode keeps in memory only (records appended since the last
// flush): the change can be made again, and nothing appended is lost.
TEST(OperationFaults, AFailedChangeLeavesTheBlockAsBefore) {
    TempDir dir;
    const std::string path = dir.file("BLOCK");
    Rows expected;
    {
        JTable t(path);
        ASSERT_EQ(t.create(), 0);
        ASSERT_EQ(t.open(), 0);
        for (int32_t id = 1; id <= 3; ++id) {
            expected[id] = Row{id, "FIRST", id, std::string(300, 'f')};
            ASSERT_EQ(t.add(expected[id]), 0);
        }
        ASSERT_EQ(t.call(FILE_STREAM), 0);
        for (int32_t id = 4; id <= 5; ++id) {
            expected[id] = Row{id, "APPENDED", id, ""};
            t.decl().setInt("JRN:ID", id);
            t.decl().setString("JRN:NAME", "APPENDED");
            t.decl().setInt("JRN:AMOUNT", id);
            t.decl().setMemo(0, "");
            ASSERT_EQ(t.call(FILE_APPEND), 0);
        }
        ASSERT_EQ(t.find(2), 0);
        expected[2] = Row{2, "CHANGED", 20, std::string(700, 'c')};
        t.decl().setString("JRN:NAME", "CHANGED");
        t.decl().setInt("JRN:AMOUNT", 20);
        t.decl().setMemo(0, expected[2].memo);
        for (uint32_t nth = 1;; ++nth) {
            platform::fault::failWrite(nth, platform::kENOSPC);
            const int32_t answer = t.call(FILE_PUT);
            const bool fired = platform::fault::writesSeen() >= nth;
            disarm();
            if (!fired) {
                ASSERT_EQ(answer, 0);
                break;
            }
            ASSERT_NE(answer, 0) << "write " << nth;
        }
        // Appends leave the keys to a rebuild.
        ASSERT_EQ(t.call(FILE_BUILD), 0);
    }
    EXPECT_EQ(checkFiles(path), std::vector<std::string>{});
    JTable again(path);
    ASSERT_EQ(again.open(), 0);
    EXPECT_EQ(describe(again.rows()), describe(expected));
}

// ---- the script, failed at every call ----

// Adds the script starts with: fewer under the sanitizers, which make every
// call many times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kScriptAdds = 20;
#else
constexpr size_t kScriptAdds = 40;
#endif

struct Step {
    char kind;  // c create, o open, a add, p change, d delete, f flush, x close
    Row row;
};

// The table is closed and opened again every few record operations: a run
// for a late fault starts from the files as they were at the last open.
constexpr size_t kSession = 8;

std::vector<Step> script(size_t adds) {
    std::mt19937_64 rng(20261224);
    std::vector<Step> steps{{'c', {}}, {'o', {}}};
    Rows rows;
    size_t inSession = 0;
    auto push = [&](const Step& step) {
        if (inSession == kSession) {
            steps.push_back({'x', {}});
            steps.push_back({'o', {}});
            inSession = 0;
        }
        steps.push_back(step);
        ++inSession;
    };
    auto add = [&](int32_t id) {
        const Row row{id, nameFor(rng), static_cast<int32_t>(rng() % 1000), memoFor(rng, id)};
        push({'a', row});
        rows[id] = row;
    };
    auto pick = [&] {
        auto it = rows.begin();
        std::advance(it, static_cast<ptrdiff_t>(rng() % rows.size()));
        return it->second;
    };
    for (size_t i = 1; i <= adds; ++i) add(static_cast<int32_t>(i));
    for (size_t i = 0; i < adds / 4; ++i) {
        Row row = pick();
        row.name = nameFor(rng);
        row.memo = memoFor(rng, row.id + 3);
        push({'p', row});
        rows[row.id] = row;
    }
    push({'f', {}});
    // Most records go again: emptied nodes leave the trees.
    for (size_t i = 0; i < adds * 2 / 3 && !rows.empty(); ++i) {
        const Row row = pick();
        push({'d', row});
        rows.erase(row.id);
    }
    for (size_t i = 1; i <= adds / 4; ++i) add(static_cast<int32_t>(adds + i));
    push({'f', {}});
    steps.push_back({'x', {}});
    return steps;
}

int32_t run(JTable& t, const Step& step) {
    switch (step.kind) {
        case 'c': return t.create();
        case 'o': return t.open();
        case 'a': return t.add(step.row);
        case 'p': return t.change(step.row.id, step.row);
        case 'd': return t.remove(step.row.id);
        case 'f': return t.call(FILE_FLUSH);
        default: return t.close();
    }
}

void apply(Rows& rows, const Step& step) {
    if (step.kind == 'a' || step.kind == 'p') rows[step.row.id] = step.row;
    if (step.kind == 'd') rows.erase(step.row.id);
}

// Where a run may start: the files and the model before step `step` (a
// create or an open), and how many calls of each kind came before it.
struct Mark {
    size_t step;
    Files files;
    Rows model;
    std::map<Kind, uint32_t> calls;
};

std::map<Kind, uint32_t> callsSoFar() {
    return {{Kind::Write, platform::fault::writesSeen()},
            {Kind::ShortWrite, platform::fault::writesSeen()},
            {Kind::Flush, platform::fault::callsSeen(Call::Flush)},
            {Kind::Rename, platform::fault::callsSeen(Call::Rename)}};
}

TEST(OperationFaults, EveryCallOfAScriptFailedInTurn) {
    const size_t adds = fromEnvironment("VDL_FAULT_SCRIPT_OPS", kScriptAdds);
    const std::vector<Step> steps = script(adds);
    // Every this many fault points the end state is also checked by vdl.
    const uint32_t vdlEvery = static_cast<uint32_t>(fromEnvironment("VDL_FAULT_VDL_EVERY", 60));

    // The script once without faults: the marks, and the calls it makes.
    std::vector<Mark> marks;
    std::map<Kind, uint32_t> total;
    {
        TempDir clean;
        const std::string path = clean.file("SCRIPT");
        disarm();
        JTable t(path);
        Rows model;
        for (size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].kind == 'c' || steps[i].kind == 'o') marks.push_back({i, filesIn(clean.path()), model, callsSoFar()});
            ASSERT_EQ(run(t, steps[i]), 0) << "step " << i;
            apply(model, steps[i]);
        }
        total = callsSoFar();
    }

    size_t pointsTried = 0, failures = 0, lost = 0;
    TempDir dir;
    const std::string path = dir.file("SCRIPT");
    for (const FaultCase& c : kCases) {
        for (uint32_t nth = 1; nth <= total[c.kind]; ++nth) {
            SCOPED_TRACE(std::string(c.name) + ", call " + std::to_string(nth));
            const int partsBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
            size_t m = marks.size() - 1;
            while (marks[m].calls[c.kind] >= nth) --m;
            const Mark& mark = marks[m];
            putFiles(dir.path(), mark.files);
            Rows model = mark.model;
            size_t failedAt = steps.size(), firedIn = steps.size();
            int32_t answer = 0;
            ++pointsTried;
            arm(c, nth - mark.calls.at(c.kind));
            {
                JTable t(path);
                for (size_t i = mark.step; i < steps.size(); ++i) {
                    answer = run(t, steps[i]);
                    if (firedIn == steps.size() && seen(c) >= nth - mark.calls.at(c.kind)) firedIn = i;
                    if (answer != 0) {
                        failedAt = i;
                        break;
                    }
                    apply(model, steps[i]);
                }
                ASSERT_LT(firedIn, steps.size()) << "the run made fewer calls than the script without faults";
                // A close answers 0 whatever its flushes did: nothing it
                // wrote is undone, the table just holds it all.
                const bool answersZero = c.kind == Kind::Flush && steps[firedIn].kind == 'x';
                if (!answersZero) {
                    EXPECT_EQ(failedAt, firedIn) << "step " << firedIn << " (" << steps[firedIn].kind
                                                 << ") went on after the fault and answered " << answer;
                }
                // A disk that stays broken refuses what comes next as well;
                // what it takes is kept.
                const bool writesFail = c.kind == Kind::Write || c.kind == Kind::ShortWrite;
                if ((c.andAfter || c.cutsFail) && failedAt < steps.size() && steps[failedAt].kind != 'x' &&
                    steps[failedAt].kind != 'c') {
                    const Row later{100000, "LATER", 1, "later"};
                    const int32_t probe = t.add(later);
                    if (c.andAfter && writesFail) {
                        EXPECT_NE(probe, 0);
                    }
                    if (probe == 0) model[later.id] = later;
                }
                disarm();
                // After a fault that came once, the same block goes on with the
                // rest of its session: what it read and kept in memory before
                // the failure must not mislead it. Steps on records the failure
                // left out (or in) are passed over.
                const bool recordStep = failedAt < steps.size() && std::string("apdf").find(steps[failedAt].kind) != std::string::npos;
                if (!c.andAfter && !c.cutsFail && recordStep) {
                    for (size_t i = failedAt + 1; i < steps.size() && steps[i].kind != 'x'; ++i) {
                        const Step& step = steps[i];
                        const bool present = model.count(step.row.id) != 0;
                        if ((step.kind == 'a' && present) || ((step.kind == 'p' || step.kind == 'd') && !present))
                            continue;
                        const int32_t next = run(t, step);
                        EXPECT_EQ(next, 0) << "step " << i << " (" << step.kind << ") after the failed step " << failedAt;
                        if (next == 0) apply(model, step);
                    }
                }
            }
            if (failedAt == 0) {
                // A create that failed leaves no table, or an empty one.
                JTable again(path);
                if (std::filesystem::exists(path + ".DAT") && again.open() == 0) {
                    EXPECT_EQ(describe(again.rows()), "");
                }
            } else {
                {
                    JTable again(path);
                    const int32_t opened = again.open();
                    EXPECT_EQ(opened, 0);
                    const Rows found = opened == 0 ? again.rows() : Rows{};
                    for (const auto& [id, row] : model)
                        if (!found.count(id) || found.at(id) != row) ++lost;
                    EXPECT_EQ(describe(found), describe(model));
                }
                EXPECT_EQ(checkFiles(path), std::vector<std::string>{});
                if (nth % vdlEvery == 1) {
                    EXPECT_EQ(vdlCheck(dir, "SCRIPT"), "");
                }
            }
            const int partsAfter = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
            if (partsAfter != partsBefore) ++failures;
            if (failures > 20 && !tracing()) FAIL() << "giving up after 20 failing fault points";
        }
        if (tracing()) std::printf("%s: %u fault points\n", c.name, total[c.kind]);
    }
    std::printf("script of %zu steps: %zu fault points tried, %zu failing, %zu acknowledged operations lost\n",
                steps.size(), pointsTried, failures, lost);
    EXPECT_EQ(lost, 0u);
}

}  // namespace
}  // namespace vdl::test
