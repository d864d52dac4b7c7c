// vdl load and vdl dump: values go in from CSV and JSON lines and come back
// out equal, in file and key order; a dump loaded into a table made from
// info's schema dumps identically; bad input is refused before anything is
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/le.h"
#include "vdl/program.h"
#include "vdl_runner.h"

namespace vdl::test {
namespace {

using nlohmann::json;

// Splits on real line ends, which is enough because JSON text writes a line end inside a string as
// an escape. Blank lines are passed over; a line that is not JSON makes parse throw, which fails
// the test. Rows keep the order of the text, and the order checks below rely on that.
std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) rows.push_back(json::parse(line));
    return rows;
}

// gtest builds a new fixture for every test, so each one starts with its own directory and an
// empty table "cust". The tests can therefore load the same ids again without meeting each other's
// records.
class VdlLoadDump : public ::testing::Test {
protected:
    void SetUp() override {
        writeText(dir.file("s.json"), sampleSchema());
        // A fatal failure here keeps gtest from running the test body, so no test goes on without
        // its table.
        ASSERT_EQ(runVdl(dir, {"create", "cust", "--schema", "s.json"}).status, 0);
    }
    // Answers -1 when info fails, so an unreadable table cannot pass for an empty one where a test
    // expects 0 records.
    int64_t recordCount(const std::string& table = "cust") {
        VdlRun info = runVdl(dir, {"info", table, "--format", "json"});
        return info.status == 0 ? json::parse(info.out)["facts"]["records"].get<int64_t>() : -1;
    }
    // Loads a file; skips the test while the driver does not add records yet.
    void load(const std::string& file, const std::string& table = "cust") {
        VdlRun run = runVdl(dir, {"load", table, file});
        // GTEST_SKIP and ASSERT_EQ return from this helper only, not from the test that called it.
        // That is why callers look at IsSkipped() after their first load.
        if (notServed(run)) GTEST_SKIP() << "the driver does not add records yet: " << run.err;
        ASSERT_EQ(run.status, 0) << run.err;
    }
    TempDir dir;
};

// Three records whose ids (30, 10, 20) are in no key order, so file order and key order can be
// told apart. Among them are a comma, doubled quotes and a line end inside quotes, an exponent,
// empty cells and one row ending in "\r\n".
const char* kCsv =
    "CUS:ID,CUS:NAME,CUS:BALANCE,CUS:RATE,CUS:LEVEL,CUS:YEAR,CUS:CODE,CUS:NOTES\n"
    "30,\"Smith, Jo\",12.5,0.25,7,1999,AB12,\"said \"\"hi\"\"\nand left\"\n"
    "10,baker,-3.75,1e-3,255,-12,,\n"
    "20,Carter,0,2,0,32767,ZZ,plain\r\n";
// Two more records, with a blank line between them. Decimals are given once as text and once as a
// number, one field name is in lower case, and several fields are left out.
const char* kJsonLines =
    R"({"CUS:ID": 5, "CUS:NAME": "alpha", "CUS:BALANCE": "99999999.99", "CUS:RATE": -1.5, "cus:notes": "lower-case name"})"
    "\n\n"
    R"({"CUS:ID": 40, "CUS:NAME": "Baker", "CUS:BALANCE": 1.25, "CUS:CODE": "Q"})"
    "\n";

TEST_F(VdlLoadDump, ValuesComeBackEqualInFileAndKeyOrder) {
    writeText(dir.file("a.csv"), kCsv);
    writeText(dir.file("b.jsonl"), kJsonLines);
    load("a.csv");
    if (IsSkipped()) return;
    load("b.jsonl");
    // Three rows from the CSV and two from the JSON lines: neither the line end inside the quoted
    // note nor the blank line may count as a record.
    EXPECT_EQ(recordCount(), 5);

    VdlRun dump = runVdl(dir, {"dump", "cust", "--format", "jsonl"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::vector<json> rows = jsonLines(dump.out);
    ASSERT_EQ(rows.size(), 5u);
    // Compares the whole object, so a missing or additional member fails too. The decimal comes
    // back as text with both its places (12.5 went in, "12.50" comes out), while the real stays a
    // number.
    EXPECT_EQ(rows[0], json::parse(R"({"CUS:ID": 30, "CUS:NAME": "Smith, Jo", "CUS:BALANCE": "12.50", "CUS:RATE": 0.25,
        "CUS:LEVEL": 7, "CUS:YEAR": 1999, "CUS:CODE": "AB12", "CUS:NOTES": "said \"hi\"\nand left"})"));
    EXPECT_EQ(rows[1]["CUS:BALANCE"], "-3.75");
    // An exact comparison of doubles: the dump has to print enough digits for the same value to be
    // read back.
    EXPECT_EQ(rows[1]["CUS:RATE"], 1e-3);
    EXPECT_EQ(rows[1]["CUS:LEVEL"], 255);
    EXPECT_EQ(rows[1]["CUS:YEAR"], -12);
    // The empty CSV cell comes back as an empty text, not as null.
    EXPECT_EQ(rows[1]["CUS:NOTES"], "");
    EXPECT_EQ(rows[2]["CUS:YEAR"], 32767);
    EXPECT_EQ(rows[3]["CUS:BALANCE"], "99999999.99");
    EXPECT_EQ(rows[3]["CUS:NOTES"], "lower-case name");
    EXPECT_EQ(rows[4]["CUS:LEVEL"], 0) << "absent values are zero";
    EXPECT_EQ(rows[4]["CUS:BALANCE"], "1.25");

    std::vector<int> ids;
    // The key is asked for in lower case here and in upper case below; both spellings have to find
    // it.
    VdlRun byId = runVdl(dir, {"dump", "cust", "--key", "cus:byid", "--format", "jsonl"});
    ASSERT_EQ(byId.status, 0) << byId.err;
    for (const json& r : jsonLines(byId.out)) ids.push_back(r["CUS:ID"]);
    EXPECT_EQ(ids, (std::vector<int>{5, 10, 20, 30, 40}));

    std::vector<std::string> names;
    VdlRun byName = runVdl(dir, {"dump", "cust", "--key", "CUS:BYNAME", "--format", "json"});
    ASSERT_EQ(byName.status, 0) << byName.err;
    for (const json& r : json::parse(byName.out)) names.push_back(r["CUS:NAME"]);
    // "baker" and "Baker" are equal when case is ignored, so the key's second component, the id,
    // decides: 10 comes before 40. An order by bytes would have put "Baker" ahead of "alpha".
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "baker", "Baker", "Carter", "Smith, Jo"}));

    VdlRun csv = runVdl(dir, {"dump", "cust", "--output", "out.csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::string text = readText(dir.file("out.csv"));
    // rfind with position 0 can match only at the start, so this asks that the header be the very
    // first line.
    EXPECT_EQ(text.rfind("CUS:ID,CUS:NAME,CUS:BALANCE,CUS:RATE,CUS:LEVEL,CUS:YEAR,CUS:CODE,CUS:NOTES\n", 0), 0u) << text;
    // Only the values that need quotes get them: the name for its comma, the note for its quotes
    // and line end.
    EXPECT_NE(text.find("30,\"Smith, Jo\",12.50,0.25,7,1999,AB12,\"said \"\"hi\"\"\nand left\"\n"), std::string::npos) << text;

    VdlRun noKey = runVdl(dir, {"dump", "cust", "--key", "NOPE"});
    EXPECT_EQ(noKey.status, 1);
    EXPECT_NE(noKey.err.find("no key \"NOPE\""), std::string::npos) << noKey.err;
}

TEST_F(VdlLoadDump, DumpLoadedIntoATableFromInfosSchemaDumpsIdentically) {
    writeText(dir.file("a.csv"), kCsv);
    writeText(dir.file("b.jsonl"), kJsonLines);
    load("a.csv");
    if (IsSkipped()) return;
    load("b.jsonl");
    VdlRun first = runVdl(dir, {"dump", "cust", "--format", "jsonl", "--output", "first.jsonl"});
    ASSERT_EQ(first.status, 0) << first.err;
    VdlRun info = runVdl(dir, {"info", "cust", "--format", "json"});
    ASSERT_EQ(info.status, 0);
    // The output of info is handed to create as it stands, facts and all, so create has to accept
    // it as a schema.
    writeText(dir.file("copy.json"), info.out);
    ASSERT_EQ(runVdl(dir, {"create", "copy", "--schema", "copy.json"}).status, 0);
    load("first.jsonl", "copy");
    VdlRun second = runVdl(dir, {"dump", "copy", "--format", "jsonl"});
    ASSERT_EQ(second.status, 0) << second.err;
    // Equal as text, not just as parsed values: number formats and the order of members must match
    // as well.
    EXPECT_EQ(second.out, readText(dir.file("first.jsonl")));
    // Equal file order says nothing about the keys, so both are read through too; the load into
    // the copy had to build them anew.
    for (const char* key : {"CUS:BYID", "CUS:BYNAME"}) {
        EXPECT_EQ(runVdl(dir, {"dump", "copy", "--key", key}).out, runVdl(dir, {"dump", "cust", "--key", key}).out) << key;
    }
}

// Deletes record `n` of the sample table through the driver, as a program
// would; answers the first error.
int32_t deleteRecord(const std::string& table, uint32_t n) {
    FileDecl fileDecl;
    fileDecl.name = table;
    // The declaration has to describe the same fields, keys and memo as the table that SetUp
    // creates, since the driver opens that table through it.
    fileDecl.fields = {{"CUS:ID", FieldType::Long, 4},     {"CUS:NAME", FieldType::String, 20},
                   {"CUS:BALANCE", FieldType::Decimal, 6, {}, 2}, {"CUS:RATE", FieldType::Real, 8},
                   {"CUS:LEVEL", FieldType::Byte, 1},  {"CUS:YEAR", FieldType::Short, 2},
                   {"CUS:CODE", FieldType::String, 6, {}, 0, "@s6"}};
    // Key components are field numbers counted from 1: {2, 1} is CUS:NAME, then CUS:ID.
    fileDecl.keys = {{"", "CUS:BYID", 0, {1}}, {"", "CUS:BYNAME", VDL_KEY_DUPLICATES | VDL_KEY_NOCASE, {2, 1}}};
    fileDecl.memos = {{"CUS:NOTES", "CUS:NOTES", 600, 0}};
    auto driver = Driver::load(VDL_DRIVER_PATH);
    // Not 0, so a driver that cannot be loaded never looks like a successful delete.
    if (!driver) return -1;
    int32_t error = 0;
    {
        // The inner block ends the declaration's life before that of the driver it is bound to.
        Declaration decl(fileDecl);
        driver->bind(decl);
        // The order matters: open the file, fetch record n, delete the record just fetched, close.
        // The loop does not stop at an error, so the close is called even when an earlier step
        // failed. The 0 beside FILE_DELETE and FILE_CLOSE only fills the pair; those calls get no
        // number.
        for (auto [code, number] : {std::pair<uint32_t, intptr_t>{FILE_OPEN, 0x12}, {FILE_GETfl, n}, {FILE_DELETE, 0}, {FILE_CLOSE, 0}}) {
            CallResult r = code == FILE_DELETE || code == FILE_CLOSE ? call(decl.file(), code) : call(decl.file(), code, nullptr, {number});
            // Keeps the first error, since the failures of later calls may merely follow from it.
            if (r.error != 0 && error == 0) error = r.error;
        }
    }
    return error;
}

TEST_F(VdlLoadDump, DeletedRecordsAreLeftOutOrMarkedAndTheTableStaysClean) {
    writeText(dir.file("a.csv"), kCsv);
    load("a.csv");
    if (IsSkipped()) return;
    // Record 2 in file order is the row with id 10.
    int32_t deleted = deleteRecord(dir.file("cust"), 2);
    if (deleted == VDL_E_NOT_SERVED) GTEST_SKIP() << "the driver does not delete records yet";
    ASSERT_EQ(deleted, 0);

    std::vector<int> ids;
    for (const json& r : jsonLines(runVdl(dir, {"dump", "cust", "--format", "jsonl"}).out)) ids.push_back(r["CUS:ID"]);
    EXPECT_EQ(ids, (std::vector<int>{30, 20}));
    VdlRun all = runVdl(dir, {"dump", "cust", "--format", "jsonl", "--deleted"});
    ASSERT_EQ(all.status, 0) << all.err;
    std::vector<std::pair<int, bool>> marks;
    for (const json& r : jsonLines(all.out)) marks.emplace_back(r["CUS:ID"], r["_deleted"]);
    // With --deleted the record shows up at its old place in the file, its id still readable, and
    // every row carries the mark, not only the deleted one.
    EXPECT_EQ(marks, (std::vector<std::pair<int, bool>>{{30, false}, {10, true}, {20, false}}));
    VdlRun check = runVdl(dir, {"check", "cust"});
    EXPECT_EQ(check.status, 0) << check.out;
}

TEST_F(VdlLoadDump, AReadingThatStopsShortOfItsRecordsFailsNamingTheFile) {
    writeText(dir.file("a.csv"), kCsv);
    load("a.csv");
    if (IsSkipped()) return;
    int32_t deleted = deleteRecord(dir.file("cust"), 2);
    if (deleted == VDL_E_NOT_SERVED) GTEST_SKIP() << "the driver does not delete records yet";
    ASSERT_EQ(deleted, 0);
    // CUS:BYID holds ids 20 (record 3) and 30 (record 1), in one leaf.
    const std::string key = dir.file("cust.K01"), data = dir.file("cust.DAT");
    // Images of the undamaged files: each case below starts from them and they are written back
    // after it.
    const std::vector<uint8_t> keyBytes = readBytes(key), dataBytes = readBytes(data);
    // Puts another record number into the first entry of the leaf, the one for id 20. It works on
    // a copy of the saved bytes, so one call's damage never adds to another's.
    auto firstEntryTo = [&](uint32_t record) {
        std::vector<uint8_t> b = keyBytes;
        le::put32(b.data() + 512 + 13, record);
        writeBytes(key, b);
    };
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::vector<std::string> args;
        const char* message;
    };
    // The file has three records, of which 1 and 3 are live. Record 9 therefore lies past the end,
    // record 2 is the deleted one, and a lowestLive of 4 starts the reading behind the last
    // record, so that 0 of the 2 live ones are found. The last case names no key because it is
    // about reading in file order.
    const Case cases[] = {
        {"key entry past the end of the data file", [&] { firstEntryTo(9); }, {"--key", "CUS:BYID"},
         "cust.K01: a key entry leads past the end of the data file (record 9"},
        {"key entry on a deleted record", [&] { firstEntryTo(2); }, {"--key", "CUS:BYID"},
         "cust.K01: a key entry leads to a deleted record (record 2)"},
        {"live range starting past the records",
         [&] { patchHeader(data, [](datafile::DataHeader& h) { h.lowestLive = 4; }); }, {},
         "cust.DAT: the reading in file order ended early (after 0 of the 2 records"},
    };
    for (const Case& c : cases) {
        c.damage();
        std::vector<std::string> args = {"dump", "cust", "--format", "jsonl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        VdlRun run = runVdl(dir, args);
        // Rows may already have been printed when the damage is met; the status still has to tell
        // that the dump is not whole.
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.out;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << "\n" << run.err;
        // Both files are restored whichever one was damaged, so the next case meets its own damage
        // alone.
        writeBytes(key, keyBytes);
        writeBytes(data, dataBytes);
    }
}

TEST_F(VdlLoadDump, ADuplicateStopsTheLoadWithTheRecordsBeforeItKept) {
    writeText(dir.file("dup.csv"), "CUS:ID,CUS:NAME\n1,a\n2,b\n1,again\n3,c\n");
    VdlRun run = runVdl(dir, {"load", "cust", "dup.csv"});
    if (notServed(run)) GTEST_SKIP() << "the driver does not add records yet: " << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("dup.csv:4: the record cannot be added: duplicate key (40)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("2 records were added before it"), std::string::npos) << run.err;
    EXPECT_EQ(recordCount(), 2);
    // The refused record must leave nothing behind in the data file or the keys that the check
    // would report.
    VdlRun check = runVdl(dir, {"check", "cust"});
    EXPECT_EQ(check.status, 0) << check.out;
}

// Accented names go in as UTF-8 and come back the same, in the table's
// character set on disk (code page 1252, or 437 with --oem), and a key
// that ignores case orders and compares them as letters: "Émile" beside
// "Emile" (not after "Zoe", where its byte would put it), and "émile"
// taken by "Émile".
TEST_F(VdlLoadDump, AccentedTextRoundTripsInKeyOrderInEitherCharacterSet) {
    struct Set {
        const char* name;
        std::vector<std::string> options;
        uint8_t capitalEAcute;  // É on disk
    };
    // The same letter has a different byte in each set, which lets the search of the data file
    // below tell them apart.
    const Set sets[] = {{"code page 1252", {}, 0xC9}, {"code page 437", {"--oem"}, 0x90}};
    const std::string names = "P:NAME\nZoe\nÉmile\nEmile\nAdam\nFabien\nÅsa\n";
    for (const Set& set : sets) {
        SCOPED_TRACE(set.name);
        // A directory for each set, in place of the fixture's, so that "people" can be created
        // twice.
        TempDir d;
        // Adds the set's options to every command, so that create, load, dump and check all take
        // the table's text to be in the same character set.
        auto vdl = [&](std::vector<std::string> args) {
            args.insert(args.end(), set.options.begin(), set.options.end());
            return runVdl(d, args);
        };
        // The key does not say "unique" and is unique all the same, which the refusal of "émile"
        // below depends on.
        writeText(d.file("s.json"), R"({"fields": [{"name": "P:NAME", "type": "string", "length": 8}],
            "keys": [{"name": "P:BYNAME", "components": ["P:NAME"], "case_insensitive": true}]})");
        ASSERT_EQ(vdl({"create", "people", "--schema", "s.json"}).status, 0);
        writeText(d.file("a.csv"), names);
        VdlRun load = vdl({"load", "people", "a.csv"});
        if (notServed(load)) GTEST_SKIP() << load.err;
        ASSERT_EQ(load.status, 0) << load.err;

        writeText(d.file("b.csv"), "P:NAME\némile\n");
        VdlRun dup = vdl({"load", "people", "b.csv"});
        EXPECT_EQ(dup.status, 1);
        EXPECT_NE(dup.err.find("b.csv:2: the record cannot be added: duplicate key (40)"), std::string::npos) << dup.err;

        EXPECT_EQ(vdl({"dump", "people"}).out, names) << "file order gives back the same UTF-8";
        // "Åsa" sorts as a word in A, after "Adam" because s follows d. "Emile" and "Émile" differ
        // in the accent alone, and the plain letter goes first.
        EXPECT_EQ(vdl({"dump", "people", "--key", "byname"}).out, "P:NAME\nAdam\nÅsa\nEmile\nÉmile\nFabien\nZoe\n");
        const std::vector<uint8_t> data = readBytes(d.file("people.DAT"));
        // Had the UTF-8 been stored unchanged, the name would begin with the bytes C3 89 instead.
        EXPECT_NE(std::find(data.begin(), data.end(), set.capitalEAcute), data.end()) << "É in the table's own set";
        VdlRun check = vdl({"check", "people"});
        EXPECT_EQ(check.status, 0) << "the check builds key values from the text in the table's set\n" << check.out;
    }
}

// Every byte above 0x7F of code page 437, read with --encoding cp437 into a
// table kept in that page: the 54 characters code page 1252 has as well are
// stored as that very byte, and their dump loads into a second such table
// byte for byte; the other 74 (box drawing, Greek letters, ...) are refused
// and leave the table as it was.
TEST_F(VdlLoadDump, EveryCodePage437ByteIsStoredAsItselfOrRefused) {
    writeText(dir.file("b.json"), R"({"fields": [{"name": "B:C", "type": "string", "length": 1}]})");
    for (const char* table : {"bytes", "again"})
        ASSERT_EQ(runVdl(dir, {"create", table, "--schema", "b.json", "--oem"}).status, 0);
    const std::string alsoIn1252 = "\xE1\xE6\xF1\xF6\xF8\xFA\xFD\xFF";
    // From 0x80 to 0xAF there are 48 bytes, of which 0x9E and 0xA9 have no counterpart in code
    // page 1252. That leaves 46, and the 8 listed above make 54.
    auto inBoth = [&](int b) {
        return (b <= 0xAF && b != 0x9E && b != 0xA9) || alsoIn1252.find(static_cast<char>(b)) != std::string::npos;
    };
    std::vector<uint8_t> stored;
    std::string rows = "B:C\n";
    // Taken before any load, so that each refusal can be checked against the untouched file byte
    // for byte.
    const std::vector<uint8_t> empty = readBytes(dir.file("bytes.DAT"));
    // The counter is an int because a uint8_t would wrap from 0xFF to 0 and the loop would never
    // end.
    for (int b = 0x80; b <= 0xFF; ++b) {
        // Bytes that can be stored are only collected here and loaded together after the loop.
        // Loading them at once would change the file that the refusals are compared with.
        if (inBoth(b)) {
            stored.push_back(static_cast<uint8_t>(b));
            rows += std::string(1, static_cast<char>(b)) + "\n";
            continue;
        }
        SCOPED_TRACE(b);
        writeText(dir.file("c.csv"), std::string("B:C\n") + static_cast<char>(b) + "\n");
        VdlRun run = runVdl(dir, {"load", "bytes", "c.csv", "--oem", "--encoding", "cp437", "--quiet"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("c.csv:2: field \"B:C\": the character"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("is in code page 437, but records reach the driver in code page 1252"), std::string::npos)
            << run.err;
        EXPECT_EQ(readBytes(dir.file("bytes.DAT")), empty);
    }
    ASSERT_EQ(stored.size(), 54u);
    writeText(dir.file("c.csv"), rows);
    VdlRun load = runVdl(dir, {"load", "bytes", "c.csv", "--oem", "--encoding", "cp437", "--quiet"});
    if (notServed(load)) GTEST_SKIP() << load.err;
    ASSERT_EQ(load.status, 0) << load.err;
    auto slots = [&](const std::string& file) {
        const std::vector<uint8_t> data = readBytes(dir.file(file));
        std::vector<uint8_t> bytes;
        // A record of this table takes 6 bytes, with its one byte of text last. The walk reads at
        // 5, 11, 17 and so on from the start of the records.
        for (size_t at = headerOf(dir.file(file)).dataOffset + 5; at < data.size(); at += 6) bytes.push_back(data[at]);
        return bytes;
    };
    EXPECT_EQ(slots("bytes.DAT"), stored);

    // Neither this dump nor the load after it names an encoding, so the characters travel in the
    // default one and have to be turned back into the same code page 437 bytes.
    ASSERT_EQ(runVdl(dir, {"dump", "bytes", "--oem", "--output", "all.csv"}).status, 0);
    VdlRun again = runVdl(dir, {"load", "again", "all.csv", "--oem"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(slots("again.DAT"), stored);
}

TEST_F(VdlLoadDump, BadInputIsRefusedWithItsLineAndNothingIsWritten) {
    struct Case {
        // Owning strings, because some contents and messages are put together at run time and a
        // pointer into them would dangle.
        std::string file, content, message;
    };
    const Case cases[] = {
        {"x.jsonl", "{\"CUS:ID\": 1}\n{\"CUS:AGE\": 3}\n", "x.jsonl:2: unknown field \"CUS:AGE\""},
        {"x.jsonl", "{\"CUS:ID\": 1}\n{\"CUS:ID\": \"one\"}\n", "x.jsonl:2: field \"CUS:ID\": \"one\" is not a whole number"},
        {"x.jsonl", "{\"CUS:ID\": 1}\n\n{\"CUS:NAME\": \"a name much longer than twenty\"}\n",
         "x.jsonl:3: field \"CUS:NAME\": the text is 30 characters long; the field holds 20"},
        {"x.jsonl", "{\"CUS:LEVEL\": 256}\n", "x.jsonl:1: field \"CUS:LEVEL\": 256 is out of range for a byte field"},
        {"x.jsonl", "{\"CUS:BALANCE\": \"1.234\"}\n", "x.jsonl:1: field \"CUS:BALANCE\": \"1.234\" has more than 2 decimal places"},
        {"x.jsonl", "{\"CUS:ID\": 1}\n{\"CUS:ID\": 2,\n", "x.jsonl:2: malformed JSON"},
        {"x.jsonl", "[1, 2]\n", "x.jsonl:1: a line must hold one JSON object"},
        {"x.csv", "CUS:ID,CUS:WHO\n1,2\n", "x.csv:1: unknown field \"CUS:WHO\""},
        {"x.csv", "CUS:ID,CUS:NAME\n1,a\n2,\"open\n", "x.csv:3: a quoted value is not closed"},
        {"x.csv", "CUS:ID,CUS:NAME\n1,a\n2\n", "x.csv:3: 1 values where the header names 2 fields"},
        {"x.csv", "CUS:ID,CUS:RATE\n1,fast\n", "x.csv:2: field \"CUS:RATE\": \"fast\" is not a number"},
        {"x.csv", "CUS:ID,CUS:NOTES\n1,\"" + std::string(601, 'x') + "\"\n",
         "x.csv:2: field \"CUS:NOTES\": the memo is 601 characters long; it holds 600"},
        {"x.jsonl", "{\"CUS:ID\": " + std::string(100000, '[') + std::string(100000, ']') + "}\n",
         "x.jsonl:1: values nested 100001 levels deep (at most 64)"},
        {"x.jsonl", "{\"CUS:NAME\": [\"a\", \"b\"]}\n", "x.jsonl:1: field \"CUS:NAME\": a list is not text"},
        {"x.jsonl", "{\"CUS:ID\": {\"x\": 7}}\n", "x.jsonl:1: field \"CUS:ID\": an object is not a whole number"},
        {"x.jsonl", "{\"CUS:ID\": \"" + std::string(50000, 'y') + "\"}\n",
         "x.jsonl:1: field \"CUS:ID\": \"yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy...\" is not a whole number"},
        {"x.jsonl", "{\"CUS:ID\": 1, \"CUS:ID\": 2}\n", "x.jsonl:1: \"CUS:ID\" is named twice in one object"},
        {"x.jsonl", "{\"CUS:ID\": 1, \"cus:id\": 2}\n", "x.jsonl:1: field \"CUS:ID\" is named twice"},
        {"x.jsonl", "{\"CUS:\\u0000ID\": 1}\n", "x.jsonl:1: unknown field \"CUS:\\x00ID\""},
    };
    for (const Case& c : cases) {
        writeText(dir.file(c.file), c.content);
        VdlRun run = runVdl(dir, {"load", "cust", c.file});
        EXPECT_EQ(run.status, 1) << c.content.substr(0, 200);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.content.substr(0, 200) << "\n" << run.err;
        // Some of these inputs hold values of 50000 characters and more, which a message has to
        // shorten.
        EXPECT_LT(run.err.size(), 400u) << "a message never echoes a whole value";
        // Several inputs have a good row before the bad one, and even that row must not be added:
        // the input is checked through before the first add. A duplicate key is different, as it
        // shows only while records are being added.
        EXPECT_EQ(recordCount(), 0) << c.content.substr(0, 200);
    }
    VdlRun missing = runVdl(dir, {"load", "cust", "none.csv"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.csv: cannot be opened"), std::string::npos) << missing.err;
    // x.csv is still there from the cases above, so the table is the only file missing.
    VdlRun noTable = runVdl(dir, {"load", "nothere", "x.csv"});
    EXPECT_EQ(noTable.status, 1);
    EXPECT_NE(noTable.err.find("nothere.DAT: no such data file"), std::string::npos) << noTable.err;
}

}  // namespace
}  // namespace vdl::test
