// vdl copy, rename, remove and empty, and create next to another table's
// files: each case runs one command on a filled table and looks at every
// file afterwards; a refusal leaves every byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "vdl_runner.h"

namespace vdl::test {
namespace {

namespace fs = std::filesystem;

// Every name starts with the four letters "cust", which under and sameFilesAs cut off by position:
// "cust.K02" leaves ".K02". A table name of another length here would break both.
const char* const kTableFiles[] = {"cust.DAT", "cust.MEM", "cust.K01", "cust.K02"};

// The IDs come as 3, 1, 2, so file order and ID order differ, and one record has no memo. The
// "empty" case counts on there being three.
const char* kRows =
    R"({"CUS:ID": 3, "CUS:NAME": "Carter", "CUS:NOTES": "a memo"})"
    "\n"
    R"({"CUS:ID": 1, "CUS:NAME": "Adams"})"
    "\n"
    R"({"CUS:ID": 2, "CUS:NAME": "Baker", "CUS:NOTES": "another memo"})"
    "\n";

// Every file under the directory, by its path relative to it, with its bytes.
std::map<std::string, std::vector<uint8_t>> snapshot(const TempDir& dir) {
    // Keyed by path, so comparing two snapshots notices a file added, removed or changed.
    // Directories are not entered: an empty one makes no difference.
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir.path()).string()] = readBytes(e.path().string());
    return files;
}

// The prefix may hold a directory: under("d/cust") gives "d/cust.DAT", "d/cust.MEM" and so on.
std::vector<std::string> under(const std::string& prefix) {
    std::vector<std::string> names;
    for (const char* f : kTableFiles) names.push_back(prefix + std::string(f).substr(4));
    return names;
}

struct Case {
    const char* name;
    // May be null. It runs once the table is filled and dumped, but before the snapshot.
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;
    int status;
    const char* message;  // in stdout or stderr
    // Paths relative to the test directory that must, or must not, exist after the run.
    std::vector<std::string> present, absent;
    // Checks after the run; `before` is the table's dump before it.
    std::function<void(const TempDir&, const std::string& before)> after;
};

// A failing dump is recorded without stopping the caller, which goes on to compare whatever was
// printed.
std::string dump(const TempDir& dir, const std::string& table) {
    VdlRun run = runVdl(dir, {"dump", table, "--format", "jsonl"});
    EXPECT_EQ(run.status, 0) << table << ": " << run.err;
    return run.out;
}

// Reads the "cust" files as they are now, so it suits copies only. After a rename they are gone,
// and those cases compare dumps instead.
void sameFilesAs(const TempDir& dir, const std::string& prefix) {
    for (const char* f : kTableFiles)
        EXPECT_EQ(readBytes(dir.file(prefix + std::string(f).substr(4))), readBytes(dir.file(f))) << prefix;
}

// With "d" already there, the commands take it as a directory and keep the table's own name inside
// it: d/cust.DAT, not d.DAT.
void mkdir(const TempDir& dir) { fs::create_directory(dir.file("d")); }

TEST(VdlFiles, CopyRenameRemoveEmptyAndRefusals) {
    const std::vector<std::string> original = under("cust");
    const Case cases[] = {
        {"copy by name", nullptr, {"copy", "cust", "copy"}, 0, "copied cust.K02 -> copy.K02", under("copy"), {},
         [](const TempDir& dir, const std::string& before) {
             sameFilesAs(dir, "copy");
             EXPECT_EQ(dump(dir, "copy"), before);
         }},
        {"copy into a directory", mkdir, {"copy", "cust", "d"}, 0, "d/cust.MEM", under("d/cust"), {},
         [](const TempDir& dir, const std::string& before) {
             sameFilesAs(dir, "d/cust");
             EXPECT_EQ(dump(dir, "d/cust"), before);
         }},
        {"rename by name", nullptr, {"rename", "cust", "moved"}, 0, "moved cust.DAT -> moved.DAT", under("moved"),
         original, [](const TempDir& dir, const std::string& before) { EXPECT_EQ(dump(dir, "moved"), before); }},
        {"rename into a directory", mkdir, {"rename", "cust", "d"}, 0, "moved cust.K01 -> d/cust.K01", under("d/cust"),
         original, [](const TempDir& dir, const std::string& before) { EXPECT_EQ(dump(dir, "d/cust"), before); }},
        {"remove", nullptr, {"remove", "cust"}, 0, "deleted cust.K02", {}, original, nullptr},
        // The driver stops at the missing file; vdl deletes what follows it.
        {"remove without its second key file", [](const TempDir& dir) { fs::remove(dir.file("cust.K02")); },
         {"remove", "cust"}, 0, "cust.K02 was missing", {}, original, nullptr},
        {"remove without its first key file", [](const TempDir& dir) { fs::remove(dir.file("cust.K01")); },
         {"remove", "cust"}, 0, "cust.K01 was missing", {}, original, nullptr},
        {"empty", nullptr, {"empty", "cust"}, 0, "3 records gone", original, {},
         [](const TempDir& dir, const std::string&) {
             // Emptying keeps all four files but leaves no record to dump. The steps after this
             // show that the table is still usable: it passes a check, takes a new record with a
             // memo, and passes again.
             EXPECT_EQ(dump(dir, "cust"), "");
             VdlRun check = runVdl(dir, {"check", "cust"});
             EXPECT_EQ(check.status, 0) << check.out;
             writeText(dir.file("new.jsonl"), R"({"CUS:ID": 9, "CUS:NAME": "Young", "CUS:NOTES": "after"})" "\n");
             ASSERT_EQ(runVdl(dir, {"load", "cust", "new.jsonl"}).status, 0);
             // A dump names every field, so those the load left out appear here with their zero or
             // empty values.
             EXPECT_EQ(dump(dir, "cust"), R"({"CUS:ID":9,"CUS:NAME":"Young","CUS:BALANCE":"0.00","CUS:RATE":0.0,)"
                                          R"("CUS:LEVEL":0,"CUS:YEAR":0,"CUS:CODE":"","CUS:NOTES":"after"})" "\n");
             EXPECT_EQ(runVdl(dir, {"check", "cust"}).status, 0);
         }},
        // --replace removes the table at the target first: its third key
        // file, which the copy does not write, goes too.
        {"copy --replace over another table",
         [](const TempDir& dir) {
             // This table has three keys and no memo, which is why the expected message lists
             // copy.K03 but no copy.MEM.
             writeText(dir.file("three.json"), R"({"fields": [{"name": "A", "type": "long"}], "keys": [
                 {"name": "K1", "components": ["A"]}, {"name": "K2", "components": ["A"]},
                 {"name": "K3", "components": ["A"]}]})");
             ASSERT_EQ(runVdl(dir, {"create", "copy", "--schema", "three.json"}).status, 0);
         },
         {"copy", "cust", "copy", "--replace"}, 0, "deleted copy.DAT, copy.K01, copy.K02, copy.K03", under("copy"),
         {"copy.K03"}, [](const TempDir& dir, const std::string& before) {
             sameFilesAs(dir, "copy");
             EXPECT_EQ(dump(dir, "copy"), before);
         }},
    };
    // Refusals: status 1, the file in the way named, not a byte changed.
    const Case refusals[] = {
        {"copy onto a table", [](const TempDir& dir) { ASSERT_EQ(runVdl(dir, {"copy", "cust", "copy"}).status, 0); },
         {"copy", "cust", "copy"}, 1, "copy.DAT, copy.MEM, copy.K01, copy.K02 exist already", {}, {}, nullptr},
        {"rename onto a lone key file", [](const TempDir& dir) { writeText(dir.file("moved.K02"), "another table's"); },
         {"rename", "cust", "moved"}, 1, "moved.K02 exists already", {}, {}, nullptr},
        {"copy into its own directory, even with --replace", nullptr, {"copy", "cust", ".", "--replace"}, 1,
         "which is a file of the table itself", {}, {}, nullptr},
        {"rename without a key file", [](const TempDir& dir) { fs::remove(dir.file("cust.K02")); },
         {"rename", "cust", "moved"}, 1, "cust.K02 is missing", {}, {}, nullptr},
        // The extension replaces everything after the last dot: "my.orders"
        // and "my.customers" both have the key files my.K01 and my.K02.
        {"create beside a table of the same name before the dot",
         [](const TempDir& dir) { ASSERT_EQ(runVdl(dir, {"create", "my.orders", "--schema", "s.json"}).status, 0); },
         {"create", "my.customers", "--schema", "s.json"}, 1, "my.MEM, my.K01, my.K02 exist already", {}, {}, nullptr},
    };

    // Every case gets a fresh directory and table, so none depends on what an earlier one left. A
    // failed ASSERT returns from this lambda only, and the loops below go on to the next case.
    auto run = [](const Case& c, bool refusal) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeText(dir.file("s.json"), sampleSchema());
        writeText(dir.file("rows.jsonl"), kRows);
        ASSERT_EQ(runVdl(dir, {"create", "cust", "--schema", "s.json"}).status, 0);
        ASSERT_EQ(runVdl(dir, {"load", "cust", "rows.jsonl"}).status, 0);
        // Taken before setup, which may delete a key file or add another table, so it shows the
        // records as loaded.
        const std::string before = dump(dir, "cust");
        if (c.setup) c.setup(dir);
        // Taken after setup, so the files it made or removed belong to the state a refusal must
        // keep.
        const auto files = snapshot(dir);

        VdlRun r = runVdl(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // Both streams are searched together, so a case need not say which one carries its
        // message.
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
        if (refusal) {
            // Compared with == inside EXPECT_TRUE, so that a failure prints one line and not the
            // bytes of every file.
            EXPECT_TRUE(snapshot(dir) == files) << "a refusal changed files";
        }
        // The refusals leave both lists empty, as the snapshot already covers them.
        for (const std::string& f : c.present) EXPECT_TRUE(fs::exists(dir.file(f))) << f;
        for (const std::string& f : c.absent) EXPECT_FALSE(fs::exists(dir.file(f))) << f;
        if (c.after) c.after(dir, before);
    };
    for (const Case& c : cases) run(c, false);
    for (const Case& c : refusals) run(c, true);
}

}  // namespace
}  // namespace vdl::test
