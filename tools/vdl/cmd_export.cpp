// `vdl export TABLE --sqlite DB`: the records into one SQLite table with
// typed columns and an index per key.
#include <sqlite3.h>

#include <filesystem>
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "open_table.h"
#include "record_codec.h"

namespace vdl::cli {

namespace {

struct ExportOptions {
    std::string table, database, name, owner, driver;
    bool memoBlob = false;
};

std::string sqlName(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + '"';
}

const char* columnType(ColumnType t) {
    switch (t) {
        case ColumnType::Byte:
        case ColumnType::Short:
        case ColumnType::Long: return "INTEGER";
        case ColumnType::Real: return "REAL";
        case ColumnType::Decimal: return "NUMERIC";
        case ColumnType::String: return "TEXT";
    }
    return "TEXT";
}

class Database {
public:
    explicit Database(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
            std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error(fmt::format("{}: {}", path, why));
        }
    }
    ~Database() {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string why = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error(fmt::format("SQLite: {} in: {}", why, sql));
        }
    }
    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_finalize(insert_);
        insert_ = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert_, nullptr) != SQLITE_OK)
            throw std::runtime_error(fmt::format("SQLite: {}", sqlite3_errmsg(db_)));
        return insert_;
    }
    void step(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(fmt::format("SQLite: {}", sqlite3_errmsg(db_)));
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
};

std::string defaultName(const std::string& dataFile) {
    std::string stem = std::filesystem::path(dataFile).stem().string();
    return stem.empty() ? std::string("records") : stem;
}

int runExport(const ExportOptions& o) {
    // Without others writing, so that the records exported are one state of
    // the table and a reading that stops early is known to be damage.
    OpenedTable t = openTable(o.table, o.owner, o.driver, kOpenReadAlone);
    const TableSchema& s = t.schema;
    std::string name = o.name.empty() ? defaultName(t.layout.dataFile) : o.name;

    Database db(o.database);
    db.exec("BEGIN");
    std::string columns, marks;
    for (const ColumnDef& c : s.fields) {
        columns += (columns.empty() ? "" : ", ") + sqlName(c.name) + " " + columnType(c.type);
        marks += marks.empty() ? "?" : ", ?";
    }
    if (s.memo) {
        columns += ", " + sqlName(s.memo->name) + (o.memoBlob || s.memo->binary ? " BLOB" : " TEXT");
        marks += ", ?";
    }
    db.exec(fmt::format("CREATE TABLE {} ({})", sqlName(name), columns));

    sqlite3_stmt* insert = db.prepare(fmt::format("INSERT INTO {} VALUES ({})", sqlName(name), marks));
    uint64_t rows = forEachRecord(t, -1, expectedRecords(t, -1), [&] {
        Json row = getRow(t.session->decl(), s);
        int i = 1;
        for (auto it = row.begin(); it != row.end(); ++it, ++i) {
            const Json& v = it.value();
            bool isMemo = s.memo && i == static_cast<int>(s.fields.size()) + 1;
            if (v.is_number_integer()) {
                sqlite3_bind_int64(insert, i, v.get<int64_t>());
            } else if (v.is_number_float()) {
                sqlite3_bind_double(insert, i, v.get<double>());
            } else {
                const std::string& text = v.get_ref<const std::string&>();
                if (isMemo && (o.memoBlob || s.memo->binary)) {
                    sqlite3_bind_blob(insert, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
                } else {
                    sqlite3_bind_text(insert, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
                }
            }
        }
        db.step(insert);
    });
    size_t indexes = 0;
    for (const KeyDef& k : s.keys) {
        std::string parts;
        for (const std::string& c : k.components)
            parts += (parts.empty() ? "" : ", ") + sqlName(c) + (k.caseInsensitive ? " COLLATE NOCASE" : "");
        // Unique keys become plain indexes: SQLite's text comparison is not
        // the table's collation, so values the table tells apart could clash.
        db.exec(fmt::format("CREATE INDEX {} ON {} ({})", sqlName(name + "_" + k.name), sqlName(name), parts));
        ++indexes;
    }
    db.exec("COMMIT");
    fmt::print("exported {} records of {} into table {} of {} ({} columns, {} indexes)\n", rows, t.layout.dataFile, name,
               o.database, s.fields.size() + (s.memo ? 1 : 0), indexes);
    return 0;
}

}  // namespace

void addExportCommand(CLI::App& app, int& status) {
    auto o = std::make_shared<ExportOptions>();
    auto* cmd = app.add_subcommand("export", "copy a table's records into a SQLite database");
    cmd->add_option("TABLE", o->table, "the table's data file")->required();
    cmd->add_option("--sqlite", o->database, "the SQLite database file (created when missing)")->required();
    cmd->add_option("--table", o->name, "name of the SQLite table (default: the data file's name)");
    cmd->add_flag("--memo-blob", o->memoBlob, "store the memo as a BLOB instead of TEXT");
    cmd->add_option("--owner", o->owner, "the table's owner string");
    cmd->add_option("--driver", o->driver, "path of the driver library");
    cmd->callback([o, &status] { status = guarded("export", [&] { return runExport(*o); }); });
}

}  // namespace vdl::cli
