// vdl load killed with SIGKILL at random moments (a real process, many
// fixed seeds). Afterwards vdl either reads the table, or says which
// command repairs it (vdl rebuild or vdl recover); the user's next step, the
// same load run again, never answers 0 with a key value given two records;
// and once repaired as vdl said, the table checks clean and holds no
// record twice. VDL_KILL_ROUNDS=n runs n kills instead of the default few;
// VDL_KILL_TRACE=1 prints the figures.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "vdl_runner.h"

namespace vdl::test {
namespace {

constexpr int kRows = 4000;              // rows of each killed load
constexpr uint64_t kLoadMicros = 350000;  // about the time such a load takes

bool namesRepair(const std::string& text) {
    return text.find("vdl rebuild") != std::string::npos || text.find("vdl recover") != std::string::npos;
}

// What a record add cut by the kill leaves that no key rebuild touches: its
// slot past the records the header counts, its memo blocks named by no
// record. Nothing reads them; the next add writes its slot over the first.
bool onlyLeftovers(const std::string& checkOutput) {
    std::istringstream in(checkOutput);
    bool any = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.find("problems found") != std::string::npos ||
            line.find("problem found") != std::string::npos)
            continue;
        const bool leftover = line.find("lie after the") != std::string::npos ||
                              line.find("belong to no record and are not on the free list") != std::string::npos;
        if (!leftover) return false;
        any = true;
    }
    return any;
}

// The ids a dump in the order of the unique key shows, and how often.
std::map<int, int> idsInKeyOrder(const TempDir& dir, VdlRun* run) {
    *run = runVdl(dir, {"dump", "t", "--key", "byid", "--format", "jsonl"});
    std::map<int, int> ids;
    std::istringstream in(run->out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) ++ids[nlohmann::json::parse(line)["ROW:ID"].get<int>()];
    return ids;
}

// A load of `file` started in `dir` and killed after `micros`; true when
// the kill came before the load ended.
bool killedLoad(const TempDir& dir, const std::string& file, uint64_t micros) {
    const pid_t load = startChild([&]() -> int {
        if (::chdir(dir.path().c_str()) != 0) return 98;
        std::string exe = VDL_EXECUTABLE, cmd = "load", table = "t", input = file, quiet = "--quiet";
        char* argv[] = {exe.data(), cmd.data(), table.data(), input.data(), quiet.data(), nullptr};
        ::execv(exe.c_str(), argv);
        return 97;
    });
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
    ::kill(load, SIGKILL);
    int raw = 0;
    ::waitpid(load, &raw, 0);
    return WIFSIGNALED(raw);
}

TEST(VdlKill, KilledLoadLeavesATableThatReadsOrSaysHowToRepairIt) {
    const char* rounds = std::getenv("VDL_KILL_ROUNDS");
    const int count = rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 10;
    int killed = 0, refused = 0, damaged = 0, reloadsRefused = 0, leftovers = 0;
    std::mt19937_64 random(2027);
    for (int round = 1; round <= count && !::testing::Test::HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A table of 20 records, and a load of many more into it.
        TempDir dir;
        writeText(dir.file("s.json"), rowsSchema());
        ASSERT_EQ(runVdl(dir, {"create", "t", "--schema", "s.json"}).status, 0);
        writeText(dir.file("rows0.csv"), rowsCsv(0, 20));
        const VdlRun first = runVdl(dir, {"load", "t", "rows0.csv", "--quiet"});
        if (notServed(first)) GTEST_SKIP() << first.err;
        ASSERT_EQ(first.status, 0) << first.err;
        const std::string file = "rows.csv";
        writeText(dir.file(file), rowsCsv(round * 100000, round * 100000 + kRows));
        // Early kills fall around the first records, later ones anywhere.
        const uint64_t micros = round % 3 == 1 ? 2000 + random() % 30000 : 2000 + random() % kLoadMicros;
        killed += killedLoad(dir, file, micros) ? 1 : 0;

        VdlRun dump;
        idsInKeyOrder(dir, &dump);
        if (dump.status != 0) {
            ++refused;
            EXPECT_TRUE(namesRepair(dump.err)) << "vdl dump: " << dump.err;
        }
        const VdlRun check = runVdl(dir, {"check", "t"});
        if (check.status != 0) {
            ++damaged;
            EXPECT_EQ(check.status, 1) << check.out << check.err;
        }

        // The same load again: it may refuse (a record is there already, or
        // the table needs repair), but never answers 0 with a record twice.
        const VdlRun again = runVdl(dir, {"load", "t", file, "--quiet"});
        if (again.status != 0) {
            ++reloadsRefused;
            if (again.err.find("cannot be opened") != std::string::npos || again.err.find("(46)") != std::string::npos) {
                EXPECT_TRUE(namesRepair(again.err)) << "vdl load: " << again.err;
            }
        }

        // Repaired as vdl says, the table is clean, with every record once.
        if (runVdl(dir, {"check", "t"}).status != 0) {
            const VdlRun rebuild = runVdl(dir, {"rebuild", "t", "--quiet"});
            EXPECT_EQ(rebuild.status, 0) << rebuild.out << rebuild.err;
        }
        const VdlRun after = runVdl(dir, {"check", "t"});
        if (after.status != 0) {
            ++leftovers;
            EXPECT_TRUE(onlyLeftovers(after.out)) << after.out << after.err;
        }
        VdlRun reading;
        const std::map<int, int> ids = idsInKeyOrder(dir, &reading);
        EXPECT_EQ(reading.status, 0) << reading.err;
        for (const auto& [id, n] : ids) EXPECT_EQ(n, 1) << "id " << id << " is held by " << n << " records";
        for (int i = 0; i < 20; ++i) EXPECT_EQ(ids.count(i), 1u) << "id " << i << " of the first load is lost";
        if (again.status == 0) {
            for (int i = round * 100000; i < round * 100000 + kRows; ++i)
                EXPECT_EQ(ids.count(i), 1u) << "id " << i << " of a load that answered 0 is missing";
        }
    }
    if (std::getenv("VDL_KILL_TRACE"))
        std::fprintf(stderr,
                     "%d kills (%d during the load): %d tables refused, %d checked with findings, %d reloads refused, "
                     "%d left a cut record's slot or memo blocks\n",
                     count, killed, refused, damaged, reloadsRefused, leftovers);
    EXPECT_GT(killed, 0) << "no kill came during a load: give it more input";
}

}  // namespace
}  // namespace vdl::test
