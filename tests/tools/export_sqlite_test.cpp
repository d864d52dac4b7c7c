// vdl export into SQLite and vdl import-sqlite back: values of every field
// type at their extremes read back through SQLite exactly, names without
// prefixes, keys as unique indexes, --replace and --append, the CSV and
// JSON-lines shortcuts, and a table moved out and back in unchanged.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "vdl/program.h"
#include "vdl_runner.h"

namespace vdl::test {
namespace {

using nlohmann::json;

// One SQLite value with its storage class.
struct Cell {
    // Tells which member below holds the value. select fills that one and leaves the others at
    // their defaults; for NULL it fills none.
    int type = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    std::string text;  // TEXT and BLOB bytes
};

// Answers all rows of a query, in the order SQLite gives them. It opens read-only, so a database
// that vdl did not write is reported and not created empty. A failure to open or prepare is
// recorded against the running test and gives no rows, which is why callers check the row count
// before they index.
std::vector<std::vector<Cell>> select(const std::string& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    std::vector<std::vector<Cell>> rows;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite may hand out a handle even when opening fails, and it has to be closed all the
        // same; closing a null one does nothing.
        sqlite3_close(handle);
        ADD_FAILURE() << "cannot open " << db;
        return rows;
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(handle) << " in " << sql;
    } else {
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::vector<Cell> row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                Cell c;
                // The storage class is asked for before any value is read, because SQLite's
                // accessors convert: asked for text, an integer would come back as digits and the
                // test could not see the difference.
                c.type = sqlite3_column_type(s, i);
                if (c.type == SQLITE_INTEGER) c.integer = sqlite3_column_int64(s, i);
                if (c.type == SQLITE_FLOAT) c.real = sqlite3_column_double(s, i);
                if (c.type == SQLITE_TEXT || c.type == SQLITE_BLOB) {
                    // The pointer is fetched before the byte count, as SQLite wants it, and the
                    // bytes are copied at once, since the next step invalidates them. Taking the
                    // length from SQLite lets the text hold any byte.
                    const void* p = c.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(s, i)) : sqlite3_column_blob(s, i);
                    c.text.assign(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s, i)));
                }
                row.push_back(c);
            }
            rows.push_back(std::move(row));
        }
    }
    // Finalizing comes before closing, because SQLite does not close a connection that still has a
    // statement. After a failed prepare the statement is null and this does nothing.
    sqlite3_finalize(s);
    sqlite3_close(handle);
    return rows;
}

std::string scalar(const std::string& db, const std::string& sql) {
    auto rows = select(db, sql);
    if (rows.empty() || rows[0].empty()) return "<none>";
    const Cell& c = rows[0][0];
    return c.type == SQLITE_INTEGER ? std::to_string(c.integer) : c.text;
}

// Runs statements; answers SQLite's result code.
int execSql(const std::string& db, const std::string& sql) {
    // Unlike select, this opens for writing and creates the database if there is none, which is
    // how the import tests make their input. Several statements may be given in one string; the
    // first to fail ends the run and its code is the answer.
    sqlite3* handle = nullptr;
    int rc = sqlite3_open(db.c_str(), &handle);
    if (rc == SQLITE_OK) rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(handle);
    return rc;
}

// Comparing the bits is stricter than ==, which takes 0.0 and -0.0 for equal.
uint64_t bitsOf(double d) {
    uint64_t b = 0;
    std::memcpy(&b, &d, 8);
    return b;
}

// A table of every field type, 27-digit decimals among them.
constexpr const char* kWideSchema = R"({
  "fields": [
    {"name": "VAL:ID", "type": "long"},
    {"name": "VAL:SMALL", "type": "byte"},
    {"name": "VAL:MID", "type": "short"},
    {"name": "VAL:RATE", "type": "real"},
    {"name": "VAL:HUGE", "type": "decimal", "length": 14, "decimals": 2},
    {"name": "VAL:PRICE", "type": "decimal", "length": 3, "decimals": 2},
    {"name": "VAL:NAME", "type": "string", "length": 12}
  ],
  "keys": [{"name": "VAL:BYID", "components": ["VAL:ID"]}],
  "memo": {"name": "VAL:NOTES", "size": 200}
})";

// One record of the wide table. The decimals are text because a double carries about 17
// significant digits and the widest field here has 27.
struct Extremes {
    int64_t id, small, mid;
    double rate;
    const char* huge;
    const char* price;
    const char* name;
    const char* notes;
};

// The limits follow from the schema: a 14-byte decimal has 2 * 14 - 1 = 27 digits, 25 of them
// before the point, and a 3-byte one has 5, hence 999.99. Tests compare by position, so the order
// matters and need not follow the ids. Id 9 is left free for the infinity one test adds, and the
// row with id 7 is looked up by its id for the memo bytes.
const Extremes kRows[] = {
    {INT32_MIN, 0, INT16_MIN, -std::numeric_limits<double>::max(), "-9999999999999999999999999.99", "-999.99",
     "Ærö½ñç", "naïve café «¿»"},
    {INT32_MAX, 255, INT16_MAX, std::numeric_limits<double>::denorm_min(), "1234567890123456789012345.67", "12.50",
     "O'Brien \"x\"", ""},
    {0, 1, -1, 0.1, "0.00", "5.00", "", "ends in blanks  "},
    {7, 2, 2, -0.0, "-0.01", "0.00", "Zürich ½ ¼", "Ünïcödé £¥ ±²°"},
    {8, 3, 3, 1e-300, "0.10", "-0.01", "plain", "x"},
    // Characters of the bytes 0x80 to 0x9F, where code page 1252 and
    // Unicode part ways.
    {10, 4, 4, 2.5, "1.00", "1.00", "€‰™“”—", "‘single’ • …"},
};

// Loads kRows into a table with the schema above.
void makeWideTable(const TempDir& dir, const std::string& table) {
    // Creates the table and loads the rows in array order, so that file order matches kRows. The
    // assertions end only this helper, not the test that calls it.
    writeText(dir.file("wide.json"), kWideSchema);
    ASSERT_EQ(runVdl(dir, {"create", table, "--schema", "wide.json"}).status, 0);
    std::string lines;
    for (const Extremes& r : kRows) {
        // Integers and the double go out as JSON numbers, the double in digits that read back as
        // the same value. The decimals go as strings, so they never pass through a double.
        json row = {{"VAL:ID", r.id},     {"VAL:SMALL", r.small}, {"VAL:MID", r.mid},   {"VAL:RATE", r.rate},
                    {"VAL:HUGE", r.huge}, {"VAL:PRICE", r.price}, {"VAL:NAME", r.name}, {"VAL:NOTES", r.notes}};
        lines += row.dump() + "\n";
    }
    writeText(dir.file("wide.jsonl"), lines);
    VdlRun load = runVdl(dir, {"load", table, "wide.jsonl"});
    ASSERT_EQ(load.status, 0) << load.err;
}

TEST(VdlExportSqlite, EveryFieldTypeReadsBackExactly) {
    TempDir dir;
    makeWideTable(dir, "wide");
    // Infinity, which JSON cannot say.
    writeText(dir.file("inf.csv"), "VAL:ID,VAL:RATE\n9,inf\n");
    ASSERT_EQ(runVdl(dir, {"load", "wide", "inf.csv", "--allow-nan"}).status, 0);
    // The table holds its text in its own character set, code page
    // 1252, one byte a character.
    std::vector<uint8_t> data = readBytes(dir.file("wide.DAT"));
    // The first name is 6 bytes in the table, C6 72 F6 BD F1 E7, and would be 11 in UTF-8. The
    // second is six characters of three UTF-8 bytes each, 18 in all, and fits its 12-byte field
    // only because the table stores one byte for each.
    std::string bytes(data.begin(), data.end());
    EXPECT_NE(bytes.find("\xC6r\xF6\xBD\xF1\xE7"), std::string::npos);
    EXPECT_NE(bytes.find("\x80\x89\x99\x93\x94\x97"), std::string::npos);

    VdlRun run = runVdl(dir, {"export", "wide", "--sqlite", "out.db"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The rowid follows the order of insertion, so row i is kRows[i] and the infinity, loaded
    // last, is the row after them.
    auto rows = select(dir.file("out.db"), "SELECT ID, SMALL, MID, RATE, HUGE, PRICE, NAME, NOTES FROM wide ORDER BY rowid");
    ASSERT_EQ(rows.size(), std::size(kRows) + 1);
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const Extremes& want = kRows[i];
        const std::vector<Cell>& got = rows[i];
        SCOPED_TRACE(i);
        for (int c : {0, 1, 2}) EXPECT_EQ(got[static_cast<size_t>(c)].type, SQLITE_INTEGER);
        EXPECT_EQ(got[0].integer, want.id);
        EXPECT_EQ(got[1].integer, want.small);
        EXPECT_EQ(got[2].integer, want.mid);
        EXPECT_EQ(got[3].type, SQLITE_FLOAT);
        // SQLite keeps no negative zero; every other double bit for bit.
        EXPECT_EQ(bitsOf(got[3].real), bitsOf(want.rate == 0 ? 0.0 : want.rate)) << got[3].real;
        EXPECT_EQ(got[4].type, SQLITE_TEXT);
        EXPECT_EQ(got[4].text, want.huge);
        EXPECT_EQ(got[5].type, SQLITE_TEXT);
        EXPECT_EQ(got[5].text, want.price);
        EXPECT_EQ(got[6].text, want.name);
        // Text memos lose trailing blanks in the table itself.
        std::string notes = want.notes;
        // For an empty text the search finds nothing and answers npos; adding 1 wraps it to 0, and
        // the erase takes nothing or, for blanks alone, everything. "ends in blanks  " becomes
        // "ends in blanks".
        notes.erase(notes.find_last_not_of(' ') + 1);
        EXPECT_EQ(got[7].type, SQLITE_TEXT);
        EXPECT_EQ(got[7].text, notes);
    }
    EXPECT_EQ(rows.back()[3].real, std::numeric_limits<double>::infinity());

    // The memo as a BLOB holds the table's own bytes.
    ASSERT_EQ(runVdl(dir, {"export", "wide", "--sqlite", "blob.db", "--memo-blob"}).status, 0);
    auto blob = select(dir.file("blob.db"), "SELECT NOTES FROM wide WHERE ID = 7");
    ASSERT_EQ(blob.size(), 1u);
    EXPECT_EQ(blob[0][0].type, SQLITE_BLOB);
    // The literal is broken up because a hex escape runs on over every hex digit after it: without
    // the breaks the c and the d would be read as part of the escapes before them.
    EXPECT_EQ(blob[0][0].text, "\xDCn\xEF" "c\xF6" "d\xE9 \xA3\xA5 \xB1\xB2\xB0");
}

TEST(VdlExportSqlite, DecimalsAsScaledIntegersAndNaNRefused) {
    TempDir dir;
    writeText(dir.file("s.json"), R"({"fields": [{"name": "P:ID", "type": "long"},
        {"name": "P:AMOUNT", "type": "decimal", "length": 9, "decimals": 3}, {"name": "P:RATE", "type": "real"}]})");
    ASSERT_EQ(runVdl(dir, {"create", "p", "--schema", "s.json"}).status, 0);
    writeText(dir.file("p.csv"), "P:ID,P:AMOUNT,P:RATE\n1,-99999999999999.999,1\n2,12.5,2\n3,0,3\n");
    ASSERT_EQ(runVdl(dir, {"load", "p", "p.csv"}).status, 0);
    ASSERT_EQ(runVdl(dir, {"export", "p", "--sqlite", "out.db", "--decimal-as-integer"}).status, 0);
    auto rows = select(dir.file("out.db"), "SELECT AMOUNT FROM p ORDER BY ID");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0].type, SQLITE_INTEGER);
    // The scale is the field's 3 decimal places, so each value is multiplied by 1000: 12.5 becomes
    // 12500. The largest value a 9-byte decimal holds has 17 digits, which a 64-bit integer, good
    // for any 18, still takes.
    EXPECT_EQ(rows[0][0].integer, -99999999999999999);
    EXPECT_EQ(rows[1][0].integer, 12500);
    EXPECT_EQ(rows[2][0].integer, 0);

    // 27 digits do not fit an INTEGER: refused before anything is written.
    makeWideTable(dir, "wide");
    VdlRun wide = runVdl(dir, {"export", "wide", "--sqlite", "wide.db", "--decimal-as-integer"});
    EXPECT_EQ(wide.status, 1);
    EXPECT_NE(wide.err.find("field \"VAL:HUGE\" holds 27 digits"), std::string::npos) << wide.err;

    // A NaN has no SQLite value: the export fails and leaves no table.
    writeText(dir.file("nan.csv"), "P:ID,P:AMOUNT,P:RATE\n4,1,nan\n");
    ASSERT_EQ(runVdl(dir, {"load", "p", "nan.csv", "--allow-nan"}).status, 0);
    VdlRun nan = runVdl(dir, {"export", "p", "--sqlite", "nan.db"});
    EXPECT_EQ(nan.status, 1);
    EXPECT_EQ(nan.err, "vdl export: record 4 (in file order), field \"P:RATE\": NaN, which SQLite cannot hold\n");
    EXPECT_EQ(scalar(dir.file("nan.db"), "SELECT count(*) FROM sqlite_master"), "0");
}

TEST(VdlExportSqlite, NamesWithoutPrefixesAndKeysAsIndexes) {
    TempDir dir;
    writeText(dir.file("s.json"), R"({"fields": [{"name": "K:ID", "type": "long"}, {"name": "K:NAME", "type": "string", "length": 8},
        {"name": "K:CODE", "type": "string", "length": 4}],
      "keys": [{"name": "K:BYCODE", "components": ["K:CODE"], "nulls_left_out": true},
               {"name": "K:BYID", "components": ["K:ID"]},
               {"name": "K:BYNAME", "components": ["K:NAME"], "unique": false, "case_insensitive": true}]})");
    ASSERT_EQ(runVdl(dir, {"create", "k", "--schema", "s.json"}).status, 0);
    // Two records without a code: the key that leaves blank records out
    // holds neither, and neither may the unique index.
    writeText(dir.file("k.jsonl"), "{\"K:ID\": 1, \"K:NAME\": \"ann\", \"K:CODE\": \"A\"}\n{\"K:ID\": 2, \"K:NAME\": \"Ann\"}\n"
                                   "{\"K:ID\": 3, \"K:NAME\": \"bo\"}\n");
    ASSERT_EQ(runVdl(dir, {"load", "k", "k.jsonl"}).status, 0);
    VdlRun run = runVdl(dir, {"export", "k", "--sqlite", "out.db", "--primary-key"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string db = dir.file("out.db");
    // The pk column is 1 for the first column of the primary key and 0 for columns outside it. The
    // key on the code comes first in the schema and is unique, but it leaves records out and so
    // cannot identify every row; the key on the id is taken.
    EXPECT_EQ(scalar(db, "SELECT group_concat(name || ':' || pk, ',') FROM pragma_table_info('k')"), "ID:1,NAME:0,CODE:0");
    // Two digits for each index, unique and then partial: "11" for the code, which is unique among
    // the records that have one, and "00" for the name. The key on the id is absent because the
    // primary key does its work.
    EXPECT_EQ(scalar(db, "SELECT group_concat(name || ':' || \"unique\" || partial, ',') FROM "
                         "(SELECT * FROM pragma_index_list('k') ORDER BY name)"),
              "k_BYCODE:11,k_BYNAME:00");
    // The unique index refuses what the table's key refuses; the others do not.
    EXPECT_EQ(execSql(db, "INSERT INTO k VALUES (4, 'x', 'A')"), SQLITE_CONSTRAINT);
    // Id 4 is still free, because the insert before this one failed. The blank code goes in beside
    // two others since the partial index does not cover blanks, and the name repeats because its
    // key is not unique.
    EXPECT_EQ(execSql(db, "INSERT INTO k VALUES (4, 'ANN', '')"), SQLITE_OK);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM k WHERE NAME = 'ann' COLLATE NOCASE"), "3");

    // Prefixes kept on request.
    ASSERT_EQ(runVdl(dir, {"export", "k", "--sqlite", "kept.db", "--keep-prefix"}).status, 0);
    EXPECT_EQ(scalar(dir.file("kept.db"), "SELECT group_concat(name, ',') FROM pragma_table_info('k')"), "K:ID,K:NAME,K:CODE");

    // Two fields that meet once their prefixes are gone.
    writeText(dir.file("c.json"), R"({"fields": [{"name": "A:ID", "type": "long"}, {"name": "B:id", "type": "long"}]})");
    ASSERT_EQ(runVdl(dir, {"create", "c", "--schema", "c.json"}).status, 0);
    // SQLite compares column names without regard to case, so ID and id are one name to it. The
    // export has to notice this itself to be able to name both fields and the option that helps.
    VdlRun clash = runVdl(dir, {"export", "c", "--sqlite", "c.db"});
    EXPECT_EQ(clash.status, 1);
    EXPECT_EQ(clash.err, "vdl export: fields \"A:ID\" and \"B:id\" would both be named \"id\" in SQLite (--keep-prefix keeps the prefixes)\n");
}

TEST(VdlExportSqlite, ReplaceAndAppend) {
    TempDir dir;
    writeText(dir.file("s.json"), sampleSchema());
    ASSERT_EQ(runVdl(dir, {"create", "a", "--schema", "s.json"}).status, 0);
    ASSERT_EQ(runVdl(dir, {"create", "b", "--schema", "s.json"}).status, 0);
    writeText(dir.file("a.jsonl"), "{\"CUS:ID\": 1, \"CUS:NAME\": \"one\"}\n{\"CUS:ID\": 2, \"CUS:NAME\": \"two\"}\n");
    writeText(dir.file("b.jsonl"), "{\"CUS:ID\": 3, \"CUS:NAME\": \"three\"}\n");
    ASSERT_EQ(runVdl(dir, {"load", "a", "a.jsonl"}).status, 0);
    ASSERT_EQ(runVdl(dir, {"load", "b", "b.jsonl"}).status, 0);
    std::string db = dir.file("out.db");
    // Queries the database afresh at each call, so the same lambda shows the state after each
    // export. The inner query sorts, because group_concat joins rows in the order it meets them.
    auto ids = [&] { return scalar(db, "SELECT group_concat(ID, ',') FROM (SELECT ID FROM t ORDER BY ID)"); };

    // Both tables are exported under the one name t, so that the later runs meet a table that is
    // already there.
    ASSERT_EQ(runVdl(dir, {"export", "a", "--sqlite", "out.db", "--table", "t"}).status, 0);
    VdlRun append = runVdl(dir, {"export", "b", "--sqlite", "out.db", "--table", "t", "--append"});
    ASSERT_EQ(append.status, 0) << append.err;
    EXPECT_EQ(ids(), "1,2,3");
    // Appending the same records again breaks the unique key: nothing is added.
    VdlRun twice = runVdl(dir, {"export", "b", "--sqlite", "out.db", "--table", "t", "--append"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(twice.err, "vdl export: out.db: record 1 (in file order): UNIQUE constraint failed: t.ID\n");
    EXPECT_EQ(ids(), "1,2,3");
    ASSERT_EQ(runVdl(dir, {"export", "b", "--sqlite", "out.db", "--table", "t", "--replace"}).status, 0);
    // Ids 1 and 2 are gone: replacing drops what the SQLite table held and does not merge.
    EXPECT_EQ(ids(), "3");
    // The two options contradict each other, which is an error of usage and gives 2, where the
    // broken unique key gave 1.
    EXPECT_EQ(runVdl(dir, {"export", "b", "--sqlite", "out.db", "--table", "t", "--replace", "--append"}).status, 2);
}

TEST(VdlExportSqlite, CsvAndJsonLinesAreWhatDumpWrites) {
    TempDir dir;
    makeWideTable(dir, "wide");
    for (const char* format : {"csv", "jsonl"}) {
        ASSERT_EQ(runVdl(dir, {"export", "wide", std::string("--") + format, std::string("out.") + format}).status, 0);
        VdlRun dump = runVdl(dir, {"dump", "wide", "--format", format});
        ASSERT_EQ(dump.status, 0);
        // A comparison byte for byte, so line ends, quoting and the order of records must agree
        // too.
        EXPECT_EQ(readText(dir.file(std::string("out.") + format)), dump.out) << format;
    }
    EXPECT_NE(readText(dir.file("out.jsonl")).find("\"VAL:NAME\":\"€‰™“”—\""), std::string::npos);
}

// Every byte but NUL, written into a string field by a program, goes out
// as UTF-8 and comes back as the same byte: the five bytes code page 1252
// leaves undefined among them.
TEST(VdlExportSqlite, EveryByteOfTheCharacterSetGoesOutAndComesBack) {
    TempDir dir;
    std::string all;
    // 255 bytes, exactly the length of the field, so no padding can hide a lost byte. The counter
    // is an int because an 8-bit one would wrap to 0 before reaching 256 and the loop would not
    // end.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    // The record is written through the driver because vdl load takes only UTF-8, and these bytes
    // are not that.
    auto driver = Driver::load(VDL_DRIVER_PATH);
    ASSERT_TRUE(driver);
    // Both tables are declared with the same single field and differ only in name and attributes.
    // The field name has to match what the import makes, which is why the import below is given
    // the prefix B.
    auto fileDecl = [&](const std::string& name, uint8_t attributes) {
        FileDecl f;
        f.name = dir.file(name);
        f.attributes = attributes;
        f.fields = {{"B:TEXT", FieldType::String, 255}};
        return f;
    };
    {
        // The block ends this declaration, and the file is closed inside it, before vdl opens the
        // table from another process.
        Declaration d(fileDecl("bytes", VDL_FO_CREATE));
        driver->bind(d);
        ASSERT_EQ(call(d.file(), FILE_CREATE).error, 0);
        ASSERT_EQ(call(d.file(), FILE_OPEN, nullptr, {0x12}).error, 0);
        d.setString("B:TEXT", all);
        ASSERT_EQ(call(d.file(), FILE_ADD).error, 0);
        ASSERT_EQ(call(d.file(), FILE_CLOSE).error, 0);
    }
    ASSERT_EQ(runVdl(dir, {"export", "bytes", "--sqlite", "b.db"}).status, 0);
    // Valid UTF-8 of 255 characters in SQLite's own reckoning.
    EXPECT_EQ(scalar(dir.file("b.db"), "SELECT length(TEXT) FROM bytes"), "255");
    // The text starts at byte 1, so character 128 is byte 0x80. That is the euro sign, U+20AC, or
    // E2 82 AC in UTF-8. 0x81 has no character in the code page and goes out as U+0081, C2 81,
    // which lets it come back as the same byte.
    EXPECT_EQ(scalar(dir.file("b.db"), "SELECT hex(substr(TEXT, 128, 2)) FROM bytes"), "E282ACC281");  // 0x80 0x81
    VdlRun back = runVdl(dir, {"import-sqlite", "b.db", "bytes", "back", "--prefix", "B"});
    ASSERT_EQ(back.status, 0) << back.err;
    Declaration d(fileDecl("back", 0));
    driver->bind(d);
    ASSERT_EQ(call(d.file(), FILE_OPEN, nullptr, {0x40}).error, 0);
    ASSERT_EQ(call(d.file(), FILE_GETfl, nullptr, {1}).error, 0);
    EXPECT_EQ(d.getString("B:TEXT", 0, false), all);
    call(d.file(), FILE_CLOSE);

    // Bytes that are not UTF-8 are refused on the way in.
    writeText(dir.file("latin1.csv"), "B:TEXT\ncaf\xE9\n");
    VdlRun latin1 = runVdl(dir, {"load", "back", "latin1.csv"});
    EXPECT_EQ(latin1.status, 1);
    // The position counts from one: c, a and f are bytes 1 to 3, and E9, which in UTF-8 would have
    // to be followed by two more bytes of its character, is the fourth.
    EXPECT_NE(latin1.err.find("is not UTF-8 text (at byte 4)"), std::string::npos) << latin1.err;
}

// Without the facts that describe the files, and the pictures, which
// SQLite has no place for.
json bareSchema(const std::string& infoJson) {
    json s = json::parse(infoJson);
    s.erase("facts");
    for (auto* part : {&s["fields"], &s["keys"]})
        for (json& item : *part) {
            item.erase("facts");
            item.erase("picture");
        }
    // The type is checked because erasing by name throws on a value that is not an object, such as
    // a null memo.
    if (s.contains("memo") && s["memo"].is_object()) s["memo"].erase("facts");
    return s;
}

TEST(VdlImportSqlite, AnExportedTableComesBackUnchanged) {
    TempDir dir;
    makeWideTable(dir, "wide");
    writeText(dir.file("s.json"), sampleSchema());
    ASSERT_EQ(runVdl(dir, {"create", "cust", "--schema", "s.json"}).status, 0);
    writeText(dir.file("c.jsonl"), "{\"CUS:ID\": 5, \"CUS:NAME\": \"Ümit\", \"CUS:BALANCE\": \"-7.05\", \"CUS:LEVEL\": 200, "
                                   "\"CUS:YEAR\": -2, \"CUS:NOTES\": \"n\"}\n{\"CUS:ID\": 6}\n");
    ASSERT_EQ(runVdl(dir, {"load", "cust", "c.jsonl"}).status, 0);
    for (const char* table : {"wide", "cust"}) {
        SCOPED_TRACE(table);
        // One side is made a std::string so that the text is compared; two plain pointers would be
        // compared by address. The export drops the prefix, so the import must be told it again
        // for the field names to match.
        std::string prefix = table == std::string("wide") ? "VAL" : "CUS";
        ASSERT_EQ(runVdl(dir, {"export", table, "--sqlite", "both.db"}).status, 0);
        VdlRun import = runVdl(dir, {"import-sqlite", "both.db", table, std::string(table) + "2", "--prefix", prefix});
        ASSERT_EQ(import.status, 0) << import.err;
        EXPECT_EQ(bareSchema(runVdl(dir, {"info", std::string(table) + "2", "--format", "json"}).out),
                  bareSchema(runVdl(dir, {"info", table, "--format", "json"}).out));
        // The same records, but for the negative zero SQLite does not keep.
        std::string original = runVdl(dir, {"dump", table, "--format", "jsonl"}).out;
        // The colon and the comma make the pattern match a whole value and not part of a text such
        // as "-0.05". The replacement no longer contains the pattern, so the loop ends.
        for (size_t at; (at = original.find(":-0.0,")) != std::string::npos;) original.replace(at, 6, ":0.0,");
        EXPECT_EQ(runVdl(dir, {"dump", std::string(table) + "2", "--format", "jsonl"}).out, original);
        EXPECT_EQ(runVdl(dir, {"check", std::string(table) + "2", "--quiet"}).status, 0);
    }
}

TEST(VdlImportSqlite, DumpEqualsTheSqliteRows) {
    TempDir dir;
    std::string db = dir.file("in.db");
    ASSERT_EQ(execSql(db, R"(CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, city VARCHAR(10),
                   score REAL, price DECIMAL(8,2), big INTEGER, anything, photo BLOB);
                   CREATE UNIQUE INDEX people_byname ON people (name);
                   CREATE INDEX people_bycity ON people (city, name);
                   INSERT INTO people VALUES (1, 'Åsa', 'Göteborg', 1.5, 12.5, 5000000000, 'x', x'00ff41');
                   INSERT INTO people VALUES (2, 'bo', NULL, -0.25, '0.10', -9223372036854775808, 7, NULL);
                   INSERT INTO people VALUES (3, 'Çelik', 'Tromsø', NULL, NULL, NULL, NULL, x'');)"), SQLITE_OK);
    VdlRun run = runVdl(dir, {"import-sqlite", "in.db", "people", "ppl"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Eight columns become seven fields and a memo, since the BLOB goes to the memo. The three
    // keys come from the primary key and the two indexes. With no prefix given, names take that of
    // the new table, PPL.
    EXPECT_EQ(run.out, "imported 3 rows of table people of in.db into ppl.DAT: 7 fields, 3 keys, a memo\n");

    // Every row as SQLite gives it, NULL as the blank or zero the table stores.
    auto expected = select(db, "SELECT id, name, coalesce(city, ''), coalesce(score, 0.0), printf('%.2f', coalesce(price, 0)), "
                               "coalesce(big, 0), coalesce(anything, '') FROM people ORDER BY id");
    // Reading by the primary key puts the records in id order, the same order the query above asks
    // for, so they can be compared by position.
    VdlRun dump = runVdl(dir, {"dump", "ppl", "--key", "PPL:PRIMARY", "--format", "jsonl"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::vector<json> rows;
    for (size_t at = 0, end; (end = dump.out.find('\n', at)) != std::string::npos; at = end + 1)
        rows.push_back(json::parse(dump.out.substr(at, end - at)));
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& e = expected[i];
        EXPECT_EQ(rows[i]["PPL:id"], e[0].integer);
        EXPECT_EQ(rows[i]["PPL:name"], e[1].text);
        EXPECT_EQ(rows[i]["PPL:city"], e[2].text);
        EXPECT_EQ(rows[i]["PPL:score"].get<double>(), e[3].real);
        // SQLite stores the text '0.10' in a DECIMAL column as the number 0.1, so the query
        // formats it with two places to match the "0.10" of a decimal field with two.
        EXPECT_EQ(rows[i]["PPL:price"], e[4].text);
        EXPECT_EQ(rows[i]["PPL:big"], std::to_string(e[5].integer));  // wider than a long: a decimal
        // The column has no declared type and holds both a text and an integer, so its field is a
        // string and the integer 7 is expected as "7".
        EXPECT_EQ(rows[i]["PPL:anything"], e[6].type == SQLITE_INTEGER ? std::to_string(e[6].integer) : e[6].text);
    }
    // The keys: the row id's, the unique index ignoring case, the other index.
    json info = json::parse(runVdl(dir, {"info", "ppl", "--format", "json"}).out);
    ASSERT_EQ(info["keys"].size(), 3u);
    EXPECT_EQ(info["keys"][0]["name"], "PPL:PRIMARY");
    EXPECT_EQ(info["keys"][1]["name"], "PPL:byname");
    // The case rule comes from the column, declared COLLATE NOCASE, because the index states none
    // of its own. The key's name is that of the index without the table's name before it:
    // people_byname gives byname.
    EXPECT_TRUE(info["keys"][1]["unique"] && info["keys"][1]["case_insensitive"]);
    EXPECT_EQ(info["keys"][2]["components"], json({"PPL:city", "PPL:name"}));
    EXPECT_FALSE(info["keys"][2]["unique"]);
    EXPECT_EQ(info["memo"]["name"], "PPL:photo");

    // A value the table's character set lacks, and a table that exists.
    ASSERT_EQ(execSql(db, "CREATE TABLE t (s TEXT); INSERT INTO t VALUES ('ok'), ('東京');"), SQLITE_OK);
    VdlRun foreign = runVdl(dir, {"import-sqlite", "in.db", "t", "t"});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_NE(foreign.err.find("row 2, column \"s\": the character '東' (U+6771) is not in code page 1252"), std::string::npos) << foreign.err;
    EXPECT_EQ(runVdl(dir, {"import-sqlite", "in.db", "people", "ppl"}).err,
              "vdl import-sqlite: ppl.DAT exists already; import-sqlite makes a new table\n");
}

// A REAL going into a decimal field is taken as its shortest text that
// reads back as the same double (1.1 is "1.1", not 1.10000000000000008...),
// and one the field cannot hold exactly is refused, naming its row and
// column, rather than rounded to the field's places.
TEST(VdlImportSqlite, RealsIntoDecimalsAreTakenExactlyOrRefused) {
    struct Case {
        const char* real;  // SQL for the REAL of row 2
        int status;
        const char* fragment;  // in the dump of row 2, or in stderr
    };
    // The column is DECIMAL(8,2), six digits before the point and two after. The double nearest to
    // 1.005 lies slightly below it, but its shortest text is "1.005", which has three places and
    // is refused, not rounded to 1.00. 0.1 + 0.2 shows a sum whose shortest text is long. 1e20 has
    // 21 digits before the point.
    const Case cases[] = {
        {"1.1", 0, R"("P:price":"1.10")"},
        {"-12.5", 0, R"("P:price":"-12.50")"},
        {"1e3 + 0.25", 0, R"("P:price":"1000.25")"},
        {"1.005", 1, R"(row 2, column "price": "1.005" has more than 2 decimal places)"},
        {"2.675", 1, R"(row 2, column "price": "2.675" has more than 2 decimal places)"},
        {"0.1 + 0.2", 1, R"("0.30000000000000004" has more than 2 decimal places)"},
        {"1e-7", 1, "has more than 2 decimal places"},
        {"1e20", 1, "digits before the point"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.real);
        TempDir dir;
        ASSERT_EQ(execSql(dir.file("in.db"), std::string("CREATE TABLE p (id INTEGER, price DECIMAL(8,2)); "
                                                         "INSERT INTO p VALUES (1, 0.5), (2, ") + c.real + ");"),
                  SQLITE_OK);
        // Makes sure the case tests what it says. A DECIMAL column turns a REAL with a whole value
        // into an INTEGER when it fits, so a case such as 2.0 would take another path through the
        // import and stops here.
        ASSERT_EQ(scalar(dir.file("in.db"), "SELECT typeof(price) FROM p WHERE id = 2"), "real");
        VdlRun run = runVdl(dir, {"import-sqlite", "in.db", "p", "t", "--prefix", "P"});
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find(c.fragment), std::string::npos) << run.err;
            continue;
        }
        VdlRun dump = runVdl(dir, {"dump", "t", "--format", "jsonl"});
        // Row 1 is valid in every case. It shows that a value with fewer places is padded, 0.5 to
        // "0.50", and it gives the refusals a row before them, so that the row 2 in a message is a
        // real count.
        EXPECT_NE(dump.out.find(R"("P:price":"0.50")"), std::string::npos) << dump.out;
        EXPECT_NE(dump.out.find(c.fragment), std::string::npos) << dump.out;
    }
}

}  // namespace
}  // namespace vdl::test
