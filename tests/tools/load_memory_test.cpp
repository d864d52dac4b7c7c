// vdl load reads its input in blocks, one row at a time. Rows that straddle
// the blocks come back whole, and a bad row is named by its line, however
// the block boundaries fall. And its memory does not grow with its input: a
// load of some 50 MB of rows, from a file or from standard input, in two
// passes or in one transaction, peaks under 50 MB of resident memory. Each
// of those cases takes a minute or so, so they run only when
// VDL_LOAD_MEMORY_TEST=1 is set.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "vdl_runner.h"

namespace vdl::test {
namespace {

const char* kSchema = R"({
  "fields": [
    {"name": "ROW:ID",   "type": "long"},
    {"name": "ROW:CODE", "type": "string", "length": 12},
    {"name": "ROW:TEXT", "type": "string", "length": 200}
  ],
  "keys": [
    {"name": "ROW:BYID",   "components": ["ROW:ID"]},
    {"name": "ROW:BYCODE", "components": ["ROW:CODE", "ROW:ID"], "unique": false}
  ],
  "memo": {"name": "ROW:NOTE", "size": 8000}
})";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

constexpr uint64_t kInputBytes = 50ull << 20;
constexpr long kPeakLimitKb = 50 * 1024;

struct MemoryCase {
    const char* name;
    bool json;          // JSON lines, else CSV
    bool viaStdin;      // the input is standard input ("-")
    bool allOrNothing;  // one pass in one transaction
    // Bytes of memo in a row: wide rows make fewer adds for the size, so
    // that a case ends in time (a transaction logs every write it makes).
    size_t note;
};

// Writes rows to `path` as they are made, never holding the input: the
// peak measured below counts this process as it was forked as well.
// Answers the number of rows.
uint64_t writeInput(const std::string& path, bool json, size_t noteBytes) {
    std::ofstream out(path, std::ios::binary);
    if (!json) out << "ROW:ID,ROW:CODE,ROW:TEXT,ROW:NOTE\n";
    const std::string text(180, 'x'), note(noteBytes, 'n');
    uint64_t rows = 0, bytes = 0;
    std::vector<char> line(noteBytes + 400);
    while (bytes < kInputBytes) {
        const unsigned code = static_cast<unsigned>((rows * 7919) % 100003);
        const int n = json ? std::snprintf(line.data(), line.size(), "{\"ROW:ID\": %llu, \"ROW:CODE\": \"c%u\", \"ROW:TEXT\": \"%s, %llu\", \"ROW:NOTE\": \"%s\"}\n",
                                           static_cast<unsigned long long>(rows), code, text.c_str(),
                                           static_cast<unsigned long long>(rows), note.c_str())
                           : std::snprintf(line.data(), line.size(), "%llu,c%u,\"%s, %llu\",%s\n",
                                           static_cast<unsigned long long>(rows), code, text.c_str(),
                                           static_cast<unsigned long long>(rows), note.c_str());
        out.write(line.data(), n);
        bytes += static_cast<uint64_t>(n);
        ++rows;
    }
    if (!out) throw std::runtime_error("cannot write " + path);
    return rows;
}

// A run of vdl in `dir` with standard input from `stdinFile` (none when
// empty) and TMPDIR at `tmp`, with its peak resident memory. ru_maxrss
// counts this process as it was forked too, so the figure is an upper
// bound; the tests never hold their input in memory.
struct LoadRun {
    int status = -1;
    std::string err;
    long peakKb = 0;  // ru_maxrss is in kilobytes on Linux
    double seconds = 0;
};

LoadRun runLoad(const TempDir& dir, const std::vector<std::string>& args, const std::string& stdinFile,
                const std::string& tmp) {
    const std::string errFile = dir.file("load.err");
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = startChild([&]() -> int {
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || ::chdir(dir.path().c_str()) != 0) return 98;
        ::dup2(err, 1);
        ::dup2(err, 2);
        if (!stdinFile.empty()) {
            int in = ::open(stdinFile.c_str(), O_RDONLY);
            if (in < 0) return 98;
            ::dup2(in, 0);
        }
        ::setenv("TMPDIR", tmp.c_str(), 1);
        std::string exe = VDL_EXECUTABLE;
        std::vector<std::string> copies = args;
        std::vector<char*> argv{exe.data()};
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        return 97;
    });
    LoadRun run;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = readText(errFile);
    run.peakKb = usage.ru_maxrss;
    return run;
}

// CSV cells of up to some 6000 bytes with quotes, commas and line ends in
// them, rows ending in "\n" or "\r\n", blank lines between, and a
// byte-order mark: a few hundred KB, so that rows and quoted cells fall
// across the reader's blocks at many places. Loaded from a file, every note
// comes back as it went in; the same rows and a bad one after them, from
// standard input (through the copy a first pass reads), are refused with
// the bad row's line, nothing added and no copy left.
TEST(VdlLoadBlocks, RowsAcrossReadBlocksComeBackWholeAndABadRowKeepsItsLine) {
    const char* schema = R"({
  "fields": [{"name": "ROW:ID", "type": "long"}],
  "keys": [{"name": "ROW:BYID", "components": ["ROW:ID"]}],
  "memo": {"name": "ROW:NOTE", "size": 8000}
})";
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        TempDir dir;
        writeText(dir.file("s.json"), schema);
        ASSERT_EQ(runVdl(dir, {"create", "t", "--schema", "s.json"}).status, 0);
        std::string csv = "\xEF\xBB\xBFROW:ID,ROW:NOTE\n";
        size_t line = 2;  // the line the next row starts on
        std::vector<std::string> notes;
        const char pieces[] = "ab, \"\n\rxyz";
        while (csv.size() < 400 * 1024) {
            std::string note;
            const size_t length = random() % 6000;
            for (size_t i = 0; i < length; ++i) note += pieces[random() % (sizeof pieces - 1)];
            note += 'z';  // a memo's trailing blanks and line ends do not come back
            std::string quoted = "\"";
            for (char ch : note) {
                if (ch == '"') quoted += '"';
                if (ch == '\n') ++line;
                quoted += ch;
            }
            quoted += '"';
            csv += std::to_string(notes.size()) + "," + quoted + (random() % 2 ? "\r\n" : "\n");
            ++line;
            if (random() % 8 == 0) {
                csv += "\n";
                ++line;
            }
            notes.push_back(note);
        }
        writeText(dir.file("good.csv"), csv);
        VdlRun load = runVdl(dir, {"load", "t", "good.csv", "--quiet"});
        ASSERT_EQ(load.status, 0) << load.err;
        VdlRun dump = runVdl(dir, {"dump", "t", "--key", "byid", "--format", "jsonl"});
        ASSERT_EQ(dump.status, 0) << dump.err;
        std::istringstream lines(dump.out);
        std::string text;
        size_t n = 0;
        for (; std::getline(lines, text); ++n) {
            ASSERT_LT(n, notes.size());
            const auto row = nlohmann::json::parse(text);
            ASSERT_TRUE(row["ROW:NOTE"].get<std::string>() == notes[n]) << "the note of row " << n << " changed";
        }
        EXPECT_EQ(n, notes.size());

        writeText(dir.file("bad.csv"), csv + "x,\"late\"\n");
        const auto before = readBytes(dir.file("t.DAT"));
        const std::string tmp = dir.file("tmp");
        ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
        LoadRun refused = runLoad(dir, {"load", "t", "-", "--format", "csv", "--skip-duplicates", "--quiet"},
                                  dir.file("bad.csv"), tmp);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("<stdin>:" + std::to_string(line) + ": field \"ROW:ID\""), std::string::npos)
            << refused.err.substr(0, 300);
        EXPECT_TRUE(readBytes(dir.file("t.DAT")) == before);
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the copy of standard input was left";
    }
}

class VdlLoadMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(VdlLoadMemory, PeakStaysFlat) {
    const char* on = std::getenv("VDL_LOAD_MEMORY_TEST");
    if (!on || std::string(on) != "1") GTEST_SKIP() << "a load of 50 MB; set VDL_LOAD_MEMORY_TEST=1 to run it";
    if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer's own memory would be measured";
    const MemoryCase& c = GetParam();
    TempDir dir;
    writeText(dir.file("s.json"), kSchema);
    ASSERT_EQ(runVdl(dir, {"create", "t", "--schema", "s.json"}).status, 0);
    const std::string input = dir.file(c.json ? "rows.jsonl" : "rows.csv");
    const uint64_t rows = writeInput(input, c.json, c.note);
    // A temporary directory of the load's own: what it leaves there shows.
    const std::string tmp = dir.file("tmp");
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);

    std::vector<std::string> args{"load", "t", c.viaStdin ? std::string("-") : input, "--quiet"};
    if (c.allOrNothing) args.push_back("--all-or-nothing");
    const LoadRun load = runLoad(dir, args, c.viaStdin ? input : std::string(), tmp);
    ASSERT_EQ(load.status, 0) << load.err;
    std::printf("%s: %llu bytes, %llu rows, %.1f s, peak resident %ld KB\n", c.name,
                static_cast<unsigned long long>(std::filesystem::file_size(input)),
                static_cast<unsigned long long>(rows), load.seconds, load.peakKb);
    EXPECT_LT(load.peakKb, kPeakLimitKb) << "peak resident memory of the load, in KB";
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the load left a file in its temporary directory";
    // The last row is there, and the table checks.
    VdlRun get = runVdl(dir, {"get", "t", "--key", "byid", std::to_string(rows - 1)});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(runVdl(dir, {"check", "t"}, 300).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, VdlLoadMemory,
                         ::testing::Values(MemoryCase{"CsvFile", false, false, false, 0},
                                           MemoryCase{"JsonLinesFromStandardInput", true, true, false, 0},
                                           MemoryCase{"CsvInOneTransaction", false, false, true, 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vdl::test
