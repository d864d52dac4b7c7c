/*
 * Opens a SQLite database and runs SQL on it, turning SQLite's error codes into
 * std::runtime_error. A Statement is prepared through its SqliteDb and keeps a reference to it, so
 * it must be destroyed before the database object.
 */
#include "sqlite_db.h"

#include <fmt/core.h>

namespace vdl::cli {

// Quotes inside the name are doubled: a"b becomes "a""b".
std::string sqlName(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + '"';
}

// Single quotes are doubled, so it's becomes 'it''s'.
std::string sqlText(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'') q += '\'';
        q += c;
    }
    return q + '\'';
}

SqliteDb::SqliteDb(const std::string& path, bool create) : path_(path) {
    int flags = create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still gives a handle, which holds the message and must be closed;
        // a null one means memory ran out. The text is copied before the close.
        std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error(fmt::format("{}: {}", path, why));
    }
    // A database that is not one shows at the first read, not only later.
    exec("SELECT count(*) FROM sqlite_master");
}

SqliteDb::~SqliteDb() { sqlite3_close(db_); }

void SqliteDb::fail(const std::string& what) {
    throw std::runtime_error(fmt::format("{}: {}{}", path_, what.empty() ? "" : what + ": ", sqlite3_errmsg(db_)));
}

void SqliteDb::exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string why = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw std::runtime_error(fmt::format("{}: {}", path_, why));
    }
}

sqlite3_stmt* SqliteDb::prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        fail("");
    }
    return s;
}

std::optional<std::string> SqliteDb::tableNamed(const std::string& name) {
    Statement s(*this, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
    // SQLITE_TRANSIENT makes SQLite take its own copy of the name.
    sqlite3_bind_text(s.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

bool Statement::step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db_.fail("");
}

// A row counts as success and is ignored. The error text is copied before the reset. After a
// success the bindings are cleared, so values left unbound next time are NULL.
void Statement::run() {
    int rc = sqlite3_step(s_);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::string why = sqlite3_errmsg(db_.handle());
        sqlite3_reset(s_);
        throw std::runtime_error(why);
    }
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
}

std::string Statement::text(int column) {
    const unsigned char* t = sqlite3_column_text(s_, column);
    // The byte count keeps text that holds a NUL whole. A NULL column comes back as an empty
    // string.
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s_, column)))
             : std::string();
}

std::string decimalTextType(uint32_t digits, uint32_t places) { return fmt::format("DECIMAL_TEXT({},{})", digits, places); }
std::string textType(uint32_t length) { return fmt::format("VARCHAR({})", length); }
std::string memoType(uint32_t size, bool blob) { return fmt::format("{}({})", blob ? "MEMO_BLOB" : "MEMO_TEXT", size); }

}  // namespace vdl::cli
