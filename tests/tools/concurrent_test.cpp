// vdl beside other processes: dump and check run while a load writes the
// table (real processes), and succeed, check finding nothing wrong; a
// command facing a table another process holds waits for its timeout and
// then says in words what is in the way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "child_process.h"
#include "platform/platform.h"
#include "vdl_runner.h"

namespace vdl::test {
namespace {

const char* kSchema = R"({
  "fields": [
    {"name": "ROW:ID",   "type": "long"},
    {"name": "ROW:NAME", "type": "string", "length": 16},
    {"name": "ROW:NOTE", "type": "string", "length": 24}
  ],
  "keys": [
    {"name": "ROW:BYID",   "components": ["ROW:ID"]},
    {"name": "ROW:BYNAME", "components": ["ROW:NAME", "ROW:ID"], "unique": false, "case_insensitive": true}
  ]
})";

size_t lines(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

TEST(VdlConcurrent, DumpAndCheckRunBesideALoad) {
    TempDir dir;
    writeText(dir.file("s.json"), kSchema);
    ASSERT_EQ(runVdl(dir, {"create", "big", "--schema", "s.json"}).status, 0);
    constexpr int kRows = 40000;
    std::ostringstream csv;
    csv << "ROW:ID,ROW:NAME,ROW:NOTE\n";
    // Names spread over the key, so that the load inserts all over it.
    for (int i = 0; i < kRows; ++i) csv << i << ",name" << (i * 7919) % 1009 << ",note " << i << "\n";
    writeText(dir.file("rows.csv"), csv.str());

    const std::string outFile = dir.file("load.out");
    pid_t load = startChild([&]() -> int {
        int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || ::chdir(dir.path().c_str()) != 0) return 98;
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::string exe = VDL_EXECUTABLE, cmd = "load", table = "big", file = "rows.csv";
        char* argv[] = {exe.data(), cmd.data(), table.data(), file.data(), nullptr};
        ::execv(exe.c_str(), argv);
        return 97;
    });
    // Until the load has ended, dump in key order and check, again and
    // again; each must succeed beside it.
    int dumpsDuring = 0, checksDuring = 0, loadStatus = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        int raw = 0;
        pid_t done = ::waitpid(load, &raw, WNOHANG);
        if (done == load) {
            loadStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the load does not end";
        VdlRun dump = runVdl(dir, {"dump", "big", "--key", "byname", "--format", "jsonl"});
        EXPECT_EQ(dump.status, 0) << dump.err;
        if (::waitpid(load, &raw, WNOHANG) == 0) ++dumpsDuring;
        else if (WIFEXITED(raw)) { loadStatus = WEXITSTATUS(raw); break; }
        VdlRun check = runVdl(dir, {"check", "big"});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("no problems found"), std::string::npos) << check.out;
        if (::waitpid(load, &raw, WNOHANG) == 0) ++checksDuring;
        else if (WIFEXITED(raw)) { loadStatus = WEXITSTATUS(raw); break; }
    }
    EXPECT_EQ(loadStatus, 0) << readText(outFile);
    EXPECT_GT(dumpsDuring, 0);
    EXPECT_GT(checksDuring, 0);
    VdlRun after = runVdl(dir, {"dump", "big", "--key", "byid", "--format", "jsonl"});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(lines(after.out), size_t{kRows});
    VdlRun check = runVdl(dir, {"check", "big"});
    EXPECT_EQ(check.status, 0) << check.out;
}

// Another process has the data file open, others denied: reading and
// writing commands wait for their timeout, then name the reason.
TEST(VdlConcurrent, TableHeldByAnotherProcessIsNamedAfterTheTimeout) {
    TempDir dir;
    writeText(dir.file("s.json"), kSchema);
    ASSERT_EQ(runVdl(dir, {"create", "held", "--schema", "s.json"}).status, 0);
    writeText(dir.file("one.csv"), "ROW:ID,ROW:NAME,ROW:NOTE\n1,a,b\n");
    VdlRun load = runVdl(dir, {"load", "held", "one.csv"});
    if (notServed(load)) GTEST_SKIP() << load.err;
    ASSERT_EQ(load.status, 0) << load.err;

    Signal opened, finish;
    const std::string data = dir.file("held.DAT");
    pid_t holder = startChild([&]() -> int {
        int error = 0;
        int h = platform::openShared(data, platform::kOpenReadWrite, platform::kDenyAll, &error);
        if (h < 0) return 1;
        opened.post();
        finish.wait(30000);
        platform::closeHandle(h);
        return 0;
    });
    ASSERT_TRUE(opened.wait());
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"get", "held", "--key", "byid", "1", "--timeout", "0.3"},
             {"dump", "held", "--timeout", "0.3"},
             {"put", "held", "--key", "byid", "1", "--set", "note=c", "--timeout", "0.3"},
             {"load", "held", "one.csv", "--skip-duplicates", "--timeout", "0.3"}}) {
        auto start = std::chrono::steady_clock::now();
        VdlRun run = runVdl(dir, args);
        double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.status, 1) << args[0] << ": " << run.out << run.err;
        EXPECT_NE(run.err.find("the table is in use by another process; error 13"), std::string::npos)
            << args[0] << ": " << run.err;
        EXPECT_GE(waited, 0.3) << args[0];
    }
    finish.post();
    EXPECT_EQ(waitChild(holder), 0);
    // Once the holder has gone, the same commands work.
    VdlRun get = runVdl(dir, {"get", "held", "--key", "byid", "1", "--timeout", "0.3"});
    EXPECT_EQ(get.status, 0) << get.err;
}

}  // namespace
}  // namespace vdl::test
