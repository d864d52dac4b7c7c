// vdl export: the SQLite table holds the same rows, with typed columns and
// an index per key; vdl demo runs its whole course.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "vdl_runner.h"

namespace vdl::test {
namespace {

using nlohmann::json;

// Rows of a query, each column as text (NULL as "<null>").
std::vector<std::vector<std::string>> query(const std::string& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    std::vector<std::vector<std::string>> rows;
    // Opened read-only and without the create flag, so a database the export never wrote fails
    // here instead of appearing as a new empty file. SQLite may hand back a handle even when the
    // open fails, hence the close, which does nothing on null.
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        ADD_FAILURE() << "cannot open " << db;
        return rows;
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(handle) << " in " << sql;
    } else {
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                // The text belongs to the statement and lasts only until the next step, so
                // push_back copies it into a string. SQLite converts numbers on the way: a REAL
                // 0.5 is read as "0.5".
                const unsigned char* text = sqlite3_column_text(s, i);
                row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
            }
            rows.push_back(std::move(row));
        }
    }
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // one. After a failed prepare it is null, and finalizing null does nothing.
    sqlite3_finalize(s);
    sqlite3_close(handle);
    return rows;
}

TEST(VdlExport, TheSqliteTableHoldsTheSameRows) {
    TempDir dir;
    writeText(dir.file("s.json"), sampleSchema());
    ASSERT_EQ(runVdl(dir, {"create", "cust", "--schema", "s.json"}).status, 0);
    // Each row leaves out what the other fills: the first has no LEVEL, YEAR or CODE, the second
    // no BALANCE, RATE or NOTES. Between them they show how an unset field of each of these is
    // exported.
    writeText(dir.file("rows.jsonl"),
              R"({"CUS:ID": 2, "CUS:NAME": "O'Brien", "CUS:BALANCE": "-7.05", "CUS:RATE": 0.5, "CUS:NOTES": "memo text"})"
              "\n"
              R"({"CUS:ID": 1, "CUS:NAME": "Ames", "CUS:LEVEL": 9, "CUS:YEAR": 2001, "CUS:CODE": "X1"})"
              "\n");
    VdlRun load = runVdl(dir, {"load", "cust", "rows.jsonl"});
    if (notServed(load)) GTEST_SKIP() << "the driver does not add records yet: " << load.err;
    ASSERT_EQ(load.status, 0) << load.err;

    VdlRun run = runVdl(dir, {"export", "cust", "--sqlite", "out.sqlite", "--table", "customers"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("exported 2 records"), std::string::npos) << run.out;
    std::string db = dir.file("out.sqlite");
    // The rowid follows the order of insertion. ID 2 was loaded first and must come first, so this
    // also pins that the export keeps the load order and does not sort by ID.
    auto rows = query(db, "SELECT * FROM customers ORDER BY rowid");
    ASSERT_EQ(rows.size(), 2u);
    // Unset fields arrive as 0 or an empty string, not as NULL, which query would show as
    // "<null>".
    EXPECT_EQ(rows[0], (std::vector<std::string>{"2", "O'Brien", "-7.05", "0.5", "0", "0", "", "memo text"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "Ames", "0.00", "0.0", "9", "2001", "X1", ""}));
    auto types = query(db, "SELECT name, type FROM pragma_table_info('customers')");
    ASSERT_EQ(types.size(), 8u);
    EXPECT_EQ(types[0], (std::vector<std::string>{"ID", "INTEGER"}));
    // A declared type containing TEXT gives the column text affinity in SQLite. That is what keeps
    // "0.00" and "-7.05" as written; a plain DECIMAL column would turn "0.00" into the number 0.
    EXPECT_EQ(types[2], (std::vector<std::string>{"BALANCE", "DECIMAL_TEXT(11,2)"}));
    EXPECT_EQ(types[3], (std::vector<std::string>{"RATE", "REAL"}));
    EXPECT_EQ(types[7], (std::vector<std::string>{"NOTES", "MEMO_TEXT(600)"}));
    EXPECT_EQ(query(db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'customers'")[0][0], "2");

    // A second export into the same table is refused in one line and
    // changes nothing.
    VdlRun again = runVdl(dir, {"export", "cust", "--sqlite", "out.sqlite", "--table", "customers"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "vdl export: out.sqlite: table \"customers\" exists already (--replace writes it anew, --append adds to it)\n");
    // Rows added by the refused run would make this 4.
    EXPECT_EQ(query(db, "SELECT count(*) FROM customers")[0][0], "2");
}

// "--output -" (and export's "--csv -", "--jsonl -") writes to standard
// output exactly what the command writes there without the option, with
// no summary beside it; a file named instead gets the same bytes.
TEST(VdlExport, OutputDashIsStandardOutputAndNothingElse) {
    TempDir dir;
    writeText(dir.file("s.json"), sampleSchema());
    ASSERT_EQ(runVdl(dir, {"create", "cust", "--schema", "s.json"}).status, 0);
    // The accented name and the line break inside the memo are where encoding, quoting or escaping
    // could make two outputs differ. The second record has only its ID.
    writeText(dir.file("rows.jsonl"), "{\"CUS:ID\": 2, \"CUS:NAME\": \"Ève\", \"CUS:NOTES\": \"a\\nb\"}\n{\"CUS:ID\": 1}\n");
    VdlRun load = runVdl(dir, {"load", "cust", "rows.jsonl"});
    if (notServed(load)) GTEST_SKIP() << load.err;
    ASSERT_EQ(load.status, 0) << load.err;
    struct Case {
        std::vector<std::string> args, plain;  // plain: the same command writing to standard output
        const char* file;                      // the file args write to, else standard output
    };
    // Exports are paired with dump, so these rows also pin that a CSV export equals dump's default
    // format and a JSONL export equals dump's jsonl.
    const Case cases[] = {
        {{"dump", "cust", "--output", "-"}, {"dump", "cust"}, nullptr},
        {{"dump", "cust", "--format", "json", "--key", "byid", "--output", "-"}, {"dump", "cust", "--format", "json", "--key", "byid"}, nullptr},
        {{"export", "cust", "--csv", "-"}, {"dump", "cust"}, nullptr},
        {{"export", "cust", "--jsonl", "-"}, {"dump", "cust", "--format", "jsonl"}, nullptr},
        {{"get", "cust", "--key", "byid", "2", "--output", "-"}, {"get", "cust", "--key", "byid", "2"}, nullptr},
        {{"find", "cust", "--key", "byid", "--format", "jsonl", "--output", "-"}, {"find", "cust", "--key", "byid", "--format", "jsonl"}, nullptr},
        {{"find", "cust", "--key", "byid", "--output", "f.csv"}, {"find", "cust", "--key", "byid"}, "f.csv"},
        {{"get", "cust", "--key", "byid", "2", "--format", "json", "--output", "g.json"}, {"get", "cust", "--key", "byid", "2", "--format", "json"}, "g.json"},
        {{"export", "cust", "--jsonl", "e.jsonl"}, {"dump", "cust", "--format", "jsonl"}, "e.jsonl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        // Both commands only read the table, so the second sees the same records as the first.
        VdlRun run = runVdl(dir, c.args), plain = runVdl(dir, c.plain);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(plain.status, 0) << plain.err;
        // Two empty outputs would compare equal; asking for the name first proves that the record
        // with ID 2 was really written.
        ASSERT_NE(plain.out.find("Ève"), std::string::npos) << plain.out;
        if (c.file) {
            EXPECT_EQ(readText(dir.file(c.file)), plain.out);
        } else {
            // The whole of standard output is compared, so a summary line printed there would fail
            // the case.
            EXPECT_EQ(run.out, plain.out);
        }
    }
    VdlRun sqlite = runVdl(dir, {"export", "cust", "--sqlite", "-"});
    EXPECT_EQ(sqlite.status, 1);
    EXPECT_EQ(sqlite.err, "vdl export: --sqlite writes a database file; - names none\n");
}

TEST(VdlDemo, CreatesFillsReadsBackAndChecks) {
    TempDir dir;
    VdlRun run = runVdl(dir, {"demo", "--dir", dir.file("demo"), "--records", "500"});
    if (notServed(run)) GTEST_SKIP() << "the driver does not add or read records yet: " << run.err;
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const char* s : {"added       500 records", "by key      500 records", "file order  500 records", "check       clean"})
        EXPECT_NE(run.out.find(s), std::string::npos) << s << "\n" << run.out;
    // A check run of its own on the file left behind, so the verdict does not rest only on the
    // demo's "clean" line. It also shows that the demo keeps its table.
    EXPECT_EQ(runVdl(dir, {"check", dir.file("demo/CUSTOMER.DAT")}).status, 0);

    // This form is run without a directory or a record count.
    VdlRun reg = runVdl(dir, {"demo", "--registration"});
    EXPECT_EQ(reg.status, 0);
    EXPECT_NE(reg.out.find("operations  67"), std::string::npos) << reg.out;
}

}  // namespace
}  // namespace vdl::test
