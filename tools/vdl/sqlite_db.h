// A SQLite database as export and import-sqlite use it: statements that
// throw a one-line error, the column types vdl writes and reads, and SQL
// names quoted.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vdl::cli {

// A name as a quoted SQL identifier.
std::string sqlName(const std::string& name);
// Text as a quoted SQL string literal.
std::string sqlText(const std::string& text);

class SqliteDb {
public:
    // Opens (and, with `create`, creates) the database; read-only otherwise.
    SqliteDb(const std::string& path, bool create);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    sqlite3* handle() { return db_; }
    const std::string& path() const { return path_; }
    // Runs statements without results; throws std::runtime_error with
    // SQLite's message (never the statement, which may be long).
    void exec(const std::string& sql);
    // The statement, prepared; the caller finalizes it (see Statement).
    sqlite3_stmt* prepare(const std::string& sql);
    // The exact name of the table named `name` (SQLite compares table names
    // without regard to ASCII case), or nothing.
    std::optional<std::string> tableNamed(const std::string& name);
    [[noreturn]] void fail(const std::string& what);

private:
    sqlite3* db_ = nullptr;
    std::string path_;
};

// A prepared statement that finalizes itself.
class Statement {
public:
    Statement(SqliteDb& db, const std::string& sql) : db_(db), s_(db.prepare(sql)) {}
    ~Statement() { sqlite3_finalize(s_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() { return s_; }
    // Steps once: true with a row, false when done; throws on an error.
    bool step();
    // Steps a statement that gives no rows, then resets it for new values.
    void run();
    std::string text(int column);

private:
    SqliteDb& db_;
    sqlite3_stmt* s_;
};

// Declared column types of an exported table. Integers are TINYINT
// (byte), SMALLINT (short) and INTEGER (long), reals REAL; the others carry the table's sizes in SQLite's type names, so that
// import-sqlite gives the same fields back, and they have the type
// affinity that stores their values unchanged: TEXT for a decimal's exact
// text and for text, BLOB for bytes.
std::string decimalTextType(uint32_t digits, uint32_t places);  // DECIMAL_TEXT(p,s)
std::string textType(uint32_t length);                          // VARCHAR(n)
std::string memoType(uint32_t size, bool blob);                 // MEMO_TEXT(n), MEMO_BLOB(n)

}  // namespace vdl::cli
