// vdl load --all-or-nothing, vdl recover and what check says of a
// transaction left behind: a refused record undoes the whole load byte for
// byte; a load killed with SIGKILL (a real process) is undone by recover,
// after check has said that recover is needed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "child_process.h"
#include "vdl_runner.h"

namespace vdl::test {
namespace {

// Every file of the table (data, keys, memo) and whatever else lies in
// the directory but the inputs, by name.
std::map<std::string, std::vector<uint8_t>> tableFiles(const TempDir& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("rows", 0) == 0 || name == "s.json") continue;
        files[name] = readBytes(entry.path().string());
    }
    return files;
}


class VdlTransaction : public ::testing::Test {
protected:
    void SetUp() override {
        writeText(dir.file("s.json"), rowsSchema());
        ASSERT_EQ(runVdl(dir, {"create", "t", "--schema", "s.json"}).status, 0);
        writeText(dir.file("rows0.csv"), rowsCsv(0, 20));
        VdlRun load = runVdl(dir, {"load", "t", "rows0.csv", "--quiet"});
        if (notServed(load)) GTEST_SKIP() << load.err;
        ASSERT_EQ(load.status, 0) << load.err;
    }
    TempDir dir;
};

TEST_F(VdlTransaction, RefusedRecordUndoesTheWholeLoad) {
    const auto before = tableFiles(dir);
    // 30 new records, then one whose id 7 is taken (line 32), then more.
    std::string csv = rowsCsv(100, 130) + "7,late,dup\n" + rowsCsv(200, 210).substr(25);
    writeText(dir.file("rows1.csv"), csv);
    VdlRun load = runVdl(dir, {"load", "t", "rows1.csv", "--all-or-nothing", "--quiet"});
    EXPECT_EQ(load.status, 1) << load.err;
    EXPECT_NE(load.err.find("rows1.csv:32:"), std::string::npos) << load.err;
    EXPECT_NE(load.err.find("ROW:BYID"), std::string::npos) << load.err;
    EXPECT_NE(load.err.find("\"7\""), std::string::npos) << load.err;
    EXPECT_TRUE(tableFiles(dir) == before) << "the table changed, or a log or journal was left";

    // Without the refused line the load commits, and leaves no journal.
    writeText(dir.file("rows2.csv"), rowsCsv(100, 130));
    load = runVdl(dir, {"load", "t", "rows2.csv", "--all-or-nothing", "--quiet"});
    ASSERT_EQ(load.status, 0) << load.err;
    const auto after = tableFiles(dir);
    for (const auto& [name, bytes] : after) EXPECT_TRUE(before.count(name)) << name << " left beside the table";
    VdlRun get = runVdl(dir, {"get", "t", "--key", "byid", "129"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(runVdl(dir, {"check", "t"}).status, 0);
}

// Killed at random moments of a long load: check says recover is needed
// (exit 1) when a log is left, recover undoes the load and the table is as
// it was, no journal left either. The first rounds kill the load within its
// first milliseconds (before or around its first write), the others once it
// writes.
TEST_F(VdlTransaction, KilledLoadIsUndoneByRecover) {
    writeText(dir.file("rows1.csv"), rowsCsv(1000, 40000));
    const auto before = tableFiles(dir);
    const std::string log = dir.file("t.LOG");
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const bool early = seed <= 3;
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        pid_t load = startChild([&]() -> int {
            if (::chdir(dir.path().c_str()) != 0) return 98;
            std::string exe = VDL_EXECUTABLE, cmd = "load", table = "t", file = "rows1.csv", all = "--all-or-nothing",
                        quiet = "--quiet";
            char* argv[] = {exe.data(), cmd.data(), table.data(), file.data(), all.data(), quiet.data(), nullptr};
            ::execv(exe.c_str(), argv);
            return 97;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!early && !std::filesystem::exists(log) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(early ? random() % 60 : random() % 1500));
        ASSERT_EQ(::kill(load, SIGKILL), 0);
        int raw = 0;
        ASSERT_EQ(::waitpid(load, &raw, 0), load);
        ASSERT_TRUE(WIFSIGNALED(raw)) << "the load ended before it was killed; give it more input";

        const bool logged = std::filesystem::exists(log);
        EXPECT_TRUE(logged || early);
        VdlRun check = runVdl(dir, {"check", "t"});
        if (logged || std::filesystem::exists(dir.file("vdl.TR$"))) {
            EXPECT_EQ(check.status, 1) << check.out << check.err;
            EXPECT_NE(check.out.find("vdl recover"), std::string::npos) << check.out;
        }
        VdlRun recover = runVdl(dir, {"recover", "t"});
        EXPECT_EQ(recover.status, 0) << recover.out << recover.err;
        if (!early) EXPECT_NE(recover.out.find("undid"), std::string::npos) << recover.out;
        EXPECT_TRUE(tableFiles(dir) == before) << "the table is not as it was before the load";
        check = runVdl(dir, {"check", "t"});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
    VdlRun again = runVdl(dir, {"recover", "t"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("no transaction left"), std::string::npos) << again.out;
}

}  // namespace
}  // namespace vdl::test
