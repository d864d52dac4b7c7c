// How vdl finds a table from the name it is given, what it says of a path
// that is no table, the header's stamp as a date and a time, words it does
// not understand, its name in help, demo's temporary directory and --quiet:
// one table of cases, each run on a fresh table "Lower.dat"; a failing case
// leaves the table's bytes as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "vdl_runner.h"

namespace vdl::test {
namespace {

namespace fs = std::filesystem;

// Runs vdl once per row of a table of cases and compares exit status and output with what the row
// expects. Each row gets its own temporary directory, where Lower.dat is created from this schema
// and loaded with two records; then the row's setup may add or alter files, the command runs, and
// the row's last function looks at the results. The bytes of Lower.dat are kept between setup and
// command, so a command that fails can be shown to have left them alone.
const char* kSchema = R"({"fields": [{"name": "LOW:ID", "type": "long"}, {"name": "LOW:NAME", "type": "string", "length": 8}],
  "keys": [{"name": "LOW:BYID", "components": ["LOW:ID"]}]})";

// Either function may be null, which skips that step. An empty message matches any output, since a
// search for an empty string succeeds at position 0; such rows rest on the status and on after.
struct Case {
    const char* name;
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;
    int status;
    const char* message;  // in stdout or stderr
    std::function<void(const TempDir&, const VdlRun&)> after;
};

void writeFile(const TempDir& dir, const std::string& name, const std::string& text) { writeText(dir.file(name), text); }

// The directory the demo names in its last line ("removed DIR" or "kept DIR").
std::string demoDir(const VdlRun& run, const char* verb) {
    // The pattern takes a path without white space, up to the end of its line. The match only
    // holds positions in run.out, so the text is copied out; no match gives an empty string, which
    // callers must test for.
    std::smatch m;
    if (!std::regex_search(run.out, m, std::regex(std::string(verb) + " (\\S+)\\n$"))) return {};
    return m[1].str();
}

TEST(VdlPaths, NamesStampWordsDemoAndQuiet) {
    const Case cases[] = {
        {"without its extension", nullptr, {"info", "Lower"}, 0, "table       Lower.dat", nullptr},
        {"in another letter case", nullptr, {"info", "lower.DAT"}, 0, "table       Lower.dat", nullptr},
        {"dump in another letter case", nullptr, {"dump", "LOWER"}, 0, "", nullptr},
        {"check in another letter case", nullptr, {"check", "lower"}, 0, "", nullptr},
        {"load in another letter case", [](const TempDir& d) { writeFile(d, "r.jsonl", "{\"LOW:ID\": 7}\n"); },
         {"load", "lower", "r.jsonl"}, 0, "added 1 record to Lower.dat", nullptr},
        {"a text file", [](const TempDir& d) { writeFile(d, "notes.txt", std::string(200, 'x')); },
         {"info", "notes.txt"}, 1, "notes.txt: not a table: bad signature", nullptr},
        {"check of a text file", [](const TempDir& d) { writeFile(d, "notes.txt", std::string(200, 'x')); },
         {"check", "notes.txt"}, 1, "not a table: bad signature", nullptr},
        {"a file shorter than a header", [](const TempDir& d) { writeFile(d, "tiny.DAT", "ab"); }, {"info", "tiny"}, 1,
         "tiny.DAT: not a table: 2 bytes", nullptr},
        {"a directory", [](const TempDir& d) { fs::create_directory(d.file("d.DAT")); }, {"dump", "d"}, 1,
         "d.DAT: not a table: a directory", nullptr},
        {"nothing there", nullptr, {"info", "missing"}, 1, "missing.DAT: no such data file", nullptr},
        // Day 61730 is 1 January 1970; the time counts hundredths from
        // midnight, plus one.
        {"the stamp as a date and a time",
         [](const TempDir& d) {
             patchHeader(d.file("Lower.dat"), [](datafile::DataHeader& h) {
                 // 1970 had 365 days, so this is day 62095, 1 January 1971.
                 h.changeDate = 61730 + 365;
                 // 13:05:07 is 47107 seconds, or 4710700 hundredths; with 42 more and the one
                 // added, the field holds 4710743.
                 h.changeTime = 1 + 100 * (13 * 3600 + 5 * 60 + 7) + 42;
             });
         },
         {"info", "Lower"}, 0, "changed     1971-01-01 13:05:07.42", nullptr},
        {"the stamp in the JSON facts",
         [](const TempDir& d) {
             patchHeader(d.file("Lower.dat"), [](datafile::DataHeader& h) {
                 // January's 31 days and February's 28 make 59, so day 61789 is 1 March.
                 h.changeDate = 61730 + 59;
                 h.changeTime = 1;
             });
         },
         {"info", "Lower", "--format", "json"}, 0, "\"changed\": \"1970-03-01T00:00:00.00\"",
         [](const TempDir&, const VdlRun& run) {
             EXPECT_NE(run.out.find("\"change_date\": 61789"), std::string::npos) << run.out;
             // The comma ends the number, so 10 or 100 would not pass for 1.
             EXPECT_NE(run.out.find("\"change_time\": 1,"), std::string::npos) << run.out;
         }},
        {"an unknown option", nullptr, {"create", "x", "--frob"}, 2, "vdl create: not understood: \"--frob\"", nullptr},
        {"an unknown option before any command", nullptr, {"--frob"}, 2, "vdl: not understood: \"--frob\"", nullptr},
        {"words left over", nullptr, {"dump", "Lower", "extra"}, 2, "vdl dump: not understood: \"extra\"", nullptr},
        {"export counts in the singular",
         [](const TempDir& d) {
             writeFile(d, "one.json", R"({"fields": [{"name": "ONE:ID", "type": "long"}], "keys": []})");
             // A failed ASSERT in here leaves only this function; the loop still goes on to run
             // the row's command.
             ASSERT_EQ(runVdl(d, {"create", "one", "--schema", "one.json"}).status, 0);
             writeFile(d, "r.jsonl", "{\"ONE:ID\": 7}\n");
             ASSERT_EQ(runVdl(d, {"load", "one", "r.jsonl"}).status, 0);
         },
         {"export", "one", "--sqlite", "one.sqlite"}, 0, "exported 1 record of one.DAT into table one of one.sqlite (1 column, 0 indexes)", nullptr},
        {"help names vdl", nullptr, {"load", "--help"}, 0, "Usage: vdl load", nullptr},
        {"help names VDL_DRIVER", nullptr, {"--help"}, 0, "VDL_DRIVER", nullptr},
        {"demo removes its directory", nullptr, {"demo", "--records", "20"}, 0, "demo finished",
         [](const TempDir&, const VdlRun& run) {
             std::string made = demoDir(run, "removed");
             // An empty name has to be caught first: nothing exists under it, so the next check
             // would pass without having looked at a directory.
             ASSERT_FALSE(made.empty()) << run.out;
             EXPECT_FALSE(fs::exists(made)) << made;
         }},
        {"demo --keep keeps it", nullptr, {"demo", "--records", "20", "--keep"}, 0, "demo finished",
         [](const TempDir&, const VdlRun& run) {
             std::string made = demoDir(run, "kept");
             ASSERT_FALSE(made.empty()) << run.out;
             EXPECT_TRUE(fs::exists(fs::path(made) / "CUSTOMER.DAT")) << made;
             // The demo leaves this directory in place, so the test clears it away; the ASSERT
             // above makes sure the name is not empty by now.
             fs::remove_all(made);
         }},
        {"demo keeps a --dir", nullptr, {"demo", "--records", "20", "--dir", "here"}, 0, "demo finished",
         [](const TempDir& d, const VdlRun&) { EXPECT_TRUE(fs::exists(d.file("here/CUSTOMER.DAT"))); }},
        {"load --quiet", [](const TempDir& d) { writeFile(d, "r.jsonl", "{\"LOW:ID\": 7}\n"); },
         {"load", "Lower", "r.jsonl", "--quiet"}, 0, "",
         [](const TempDir&, const VdlRun& run) { EXPECT_EQ(run.out + run.err, ""); }},
        {"rebuild --quiet", nullptr, {"rebuild", "Lower", "--quiet"}, 0, "",
         [](const TempDir&, const VdlRun& run) { EXPECT_EQ(run.out + run.err, ""); }},
        {"pack --quiet", nullptr, {"pack", "Lower", "-q"}, 0, "",
         [](const TempDir&, const VdlRun& run) { EXPECT_EQ(run.out + run.err, ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir, "s.json", kSchema);
        // Unlike the EXPECT checks further down, a failure here returns from the test, so the rows
        // after it do not run.
        ASSERT_EQ(runVdl(dir, {"create", "Lower.dat", "--schema", "s.json"}).status, 0);
        writeFile(dir, "rows.jsonl", "{\"LOW:ID\": 1, \"LOW:NAME\": \"one\"}\n{\"LOW:ID\": 2, \"LOW:NAME\": \"two\"}\n");
        ASSERT_EQ(runVdl(dir, {"load", "Lower.dat", "rows.jsonl"}).status, 0);
        if (c.setup) c.setup(dir);
        // Read after setup, since a setup may itself patch the header of Lower.dat.
        const std::vector<uint8_t> before = readBytes(dir.file("Lower.dat"));
        VdlRun run = runVdl(dir, c.args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << run.out << run.err;
        // Statuses 1 and 2 both count as failures. Commands that succeed may change the table, as
        // load does, so their bytes are not compared.
        if (c.status != 0) EXPECT_EQ(readBytes(dir.file("Lower.dat")), before);
        if (c.after) c.after(dir, run);
    }
}

}  // namespace
}  // namespace vdl::test
