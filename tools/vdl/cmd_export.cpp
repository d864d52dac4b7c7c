// `vdl export TABLE --sqlite DB`: the records into one SQLite table whose
// columns keep every value exactly, with an index per key; `--csv FILE` and
// `--jsonl FILE` write what `vdl dump` writes.
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "open_table.h"
#include "record_codec.h"
#include "sqlite_db.h"

namespace vdl::cli {

namespace {

// Copies a table's records into a SQLite table, or passes the work to dumpTable for CSV and JSON
// lines. For SQLite, runSqliteExport first derives column types, names and index names from the
// schema and refuses what cannot work, before the database is opened. Then, inside one
// transaction, it makes or reuses the table, creates the indexes and inserts record by record
// through a single prepared statement. The list of columns runs parallel to the schema's fields,
// with the memo last, and both the index definitions and the parameter numbers depend on that
// order.
struct ExportOptions {
    std::string table, database, csv, jsonl, name, owner, driver;
    bool memoBlob = false, decimalAsInteger = false, primaryKey = false, keepPrefix = false;
    bool replace = false, append = false;
};

// Digits a 64-bit integer holds whatever they are.
constexpr uint32_t kIntegerDigits = 18;

// The file name without directory and last extension, so data/CUSTOMER.DAT gives CUSTOMER.
std::string defaultName(const std::string& dataFile) {
    std::string stem = std::filesystem::path(dataFile).stem().string();
    return stem.empty() ? std::string("records") : stem;
}

// Changes only a to z, whatever the locale, which matches the way SQLite folds names; letters
// outside ASCII stay distinct in both.
std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A field's, memo's or key's name in SQLite: without its "PRE:" prefix
// unless the prefixes are kept.
std::string bareName(const std::string& name, bool keepPrefix) {
    // Only the first colon counts: "CUS:ID" gives "ID" and "A:B:C" gives "B:C". A name ending in
    // its only colon is kept whole, since cutting it would leave an empty name.
    size_t colon = name.find(':');
    return keepPrefix || colon == std::string::npos || colon + 1 == name.size() ? name : name.substr(colon + 1);
}

// Names in SQLite are compared without regard to ASCII case; two table
// names that would meet there are refused, naming both.
class NameSet {
public:
    explicit NameSet(const char* kind) : kind_(kind) {}
    void add(const std::string& original, const std::string& name) {
        // The folded name is the map key and the table's own name the value, so when emplace finds
        // the key taken, it->second is the earlier name that the message needs. Fields CUS:ID and
        // ORD:Id, for example, both fold to ID once their prefixes are gone.
        auto [it, added] = seen_.emplace(upperAscii(name), original);
        if (!added)
            throw std::runtime_error(fmt::format("{}s {} and {} would both be named {} in SQLite (--keep-prefix keeps the prefixes)",
                                                 kind_, quotedText(it->second), quotedText(original), quotedText(name)));
    }

private:
    const char* kind_;
    std::map<std::string, std::string> seen_;
};

struct Column {
    std::string name, type;
};

std::string columnType(const ColumnDef& c, const ExportOptions& o) {
    switch (c.type) {
        case ColumnType::Byte: return "TINYINT";
        case ColumnType::Short: return "SMALLINT";
        case ColumnType::Long: return "INTEGER";
        case ColumnType::Real: return "REAL";
        // The digit count is twice the length less one, so a decimal of length 7 has 13 digits.
        // The same formula guards --decimal-as-integer in runSqliteExport, and the two must stay
        // alike.
        case ColumnType::Decimal: return o.decimalAsInteger ? "INTEGER" : decimalTextType(2u * c.length - 1u, c.decimals);
        case ColumnType::String: return textType(c.length);
    }
    return "TEXT";
}

// The value SQLite holds for a field that is blank or zero in the table,
// as a SQL literal: what a key that leaves such records out compares with.
std::string nullLiteral(const ColumnDef& c, const ExportOptions& o) {
    switch (c.type) {
        case ColumnType::String: return "''";
        case ColumnType::Decimal:
            // The literal must match the stored form exactly, because text is compared character
            // by character: with two places zero is held as '0.00', and comparing with '0' would
            // never match. Stored as an integer it is plain 0.
            if (!o.decimalAsInteger) return sqlText(c.decimals == 0 ? "0" : "0." + std::string(c.decimals, '0'));
            return "0";
        default: return "0";
    }
}

// A decimal's exact text ("-12.50") as the integer of its digits (-1250):
// the text always has all the field's places.
int64_t scaledDecimal(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c != '.') digits += c;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size())
        throw std::runtime_error(fmt::format("{} does not fit an INTEGER", quotedText(text)));
    return v;
}

// The key that becomes the PRIMARY KEY: the first unique key that holds
// every record (one that leaves blank records out may hold several).
int primaryKeyOf(const TableSchema& s) {
    for (size_t i = 0; i < s.keys.size(); ++i)
        if (s.keys[i].unique && !s.keys[i].index && !s.keys[i].nullsLeftOut) return static_cast<int>(i);
    throw std::runtime_error("--primary-key: the table has no unique key that holds every record");
}

// Builds the column list used both for PRIMARY KEY and for CREATE INDEX. columns must be parallel
// to s.fields, since one columnIndex serves both. A key on CITY and ID that ignores case gives
// CITY COLLATE NOCASE, ID: the collation is added to string components only.
std::string keyColumns(const TableSchema& s, const KeyDef& k, const std::vector<Column>& columns) {
    std::string parts;
    for (const std::string& component : k.components) {
        const ColumnDef& c = s.fields[static_cast<size_t>(s.columnIndex(component))];
        parts += (parts.empty() ? "" : ", ") + sqlName(columns[static_cast<size_t>(s.columnIndex(component))].name) +
                 (k.caseInsensitive && c.type == ColumnType::String ? " COLLATE NOCASE" : "");
    }
    return parts;
}

// The columns an existing table must have to take the records.
void requireColumns(SqliteDb& db, const std::string& table, const std::vector<Column>& columns) {
    Statement info(db, fmt::format("SELECT name FROM pragma_table_info({})", sqlText(table)));
    std::map<std::string, bool> present;
    while (info.step()) present[upperAscii(info.text(0))] = true;
    // Only the names are compared, without regard to ASCII case. Declared types are not looked at,
    // and further columns in the existing table are allowed, since the INSERT names the columns it
    // fills.
    for (const Column& c : columns)
        if (!present.count(upperAscii(c.name)))
            throw std::runtime_error(fmt::format("{}: table {} has no column {} to append to (--replace writes it anew)",
                                                 db.path(), quotedText(table), quotedText(c.name)));
}

int runSqliteExport(const ExportOptions& o) {
    // Without others writing, so that the records exported are one state of
    // the table and a reading that stops early is known to be damage.
    OpenedTable t = openTable(o.table, o.owner, o.driver, kOpenReadAlone);
    const TableSchema& s = t.schema;
    std::string name = o.name.empty() ? defaultName(t.layout.dataFile) : o.name;

    std::vector<Column> columns;
    NameSet columnNames("field");
    for (const ColumnDef& c : s.fields) {
        // Length 9 means 17 digits and passes; length 10 means 19 and is refused, because the
        // largest 64-bit integer has 19 digits itself and not every 19-digit number fits. Testing
        // the field's width here means no record can fail for it halfway through.
        if (c.type == ColumnType::Decimal && o.decimalAsInteger && 2u * c.length - 1u > kIntegerDigits)
            throw std::runtime_error(fmt::format(
                "field {} holds {} digits, more than the {} an INTEGER always holds (without --decimal-as-integer "
                "decimals are exact text)",
                quotedText(c.name), 2u * c.length - 1u, kIntegerDigits));
        columns.push_back({bareName(c.name, o.keepPrefix), columnType(c, o)});
        columnNames.add(c.name, columns.back().name);
    }
    // A binary memo is stored as a BLOB even without --memo-blob, as its bytes need not be text.
    bool memoBlob = s.memo && (o.memoBlob || s.memo->binary);
    if (s.memo) {
        columns.push_back({bareName(s.memo->name, o.keepPrefix), memoType(s.memo->size, memoBlob)});
        columnNames.add(s.memo->name, columns.back().name);
    }
    int primary = o.primaryKey ? primaryKeyOf(s) : -1;
    std::vector<std::string> indexNames;
    NameSet keyNames("key");
    for (const KeyDef& k : s.keys) {
        // Index names are shared by a whole SQLite database, not kept per table, so the table's
        // name is put in front. A name is added for every key, the primary one included, to keep
        // indexNames parallel to s.keys.
        indexNames.push_back(name + "_" + bareName(k.name, o.keepPrefix));
        keyNames.add(k.name, indexNames.back());
    }

    SqliteDb db(o.database, true);
    // Dropping the old table, making the new one and all the inserts belong to one transaction. An
    // exception on the way leaves before COMMIT, so a failed --replace does not commit the loss of
    // the old table.
    db.exec("BEGIN");
    std::optional<std::string> existing = db.tableNamed(name);
    if (existing && !o.replace && !o.append)
        throw std::runtime_error(fmt::format("{}: table {} exists already (--replace writes it anew, --append adds to it)",
                                             o.database, quotedText(*existing)));
    // SQLite drops a table's indexes along with it, which frees their names for the ones created
    // below.
    if (existing && o.replace) db.exec("DROP TABLE " + sqlName(*existing));
    bool created = !existing || o.replace;
    if (created) {
        std::string definition;
        for (const Column& c : columns) definition += (definition.empty() ? "" : ", ") + sqlName(c.name) + " " + c.type;
        if (primary >= 0) definition += ", PRIMARY KEY (" + keyColumns(s, s.keys[static_cast<size_t>(primary)], columns) + ")";
        db.exec(fmt::format("CREATE TABLE {} ({})", sqlName(name), definition));
    } else {
        // From here on the table goes by the spelling the database has, which may differ from the
        // requested one in case.
        name = *existing;
        requireColumns(db, name, columns);
    }
    // Indexes before the records, so that a record a unique index refuses is
    // named. SQLite's comparison tells apart at least the values the
    // table's keys tell apart, so a table's records always fit.
    size_t indexes = 0;
    for (size_t i = 0; i < s.keys.size(); ++i) {
        const KeyDef& k = s.keys[i];
        // SQLite enforces a PRIMARY KEY by itself, so a second index on the same columns would
        // only cost space and time.
        if (static_cast<int>(i) == primary) continue;
        bool unique = k.unique && !k.index;
        std::string where;
        if (unique && k.nullsLeftOut) {
            // Records whose components are all blank or zero have no entry
            // in such a key; the index leaves them out the same way.
            for (const std::string& component : k.components) {
                // For CITY and a BALANCE with two places this builds NOT (CITY = '' AND BALANCE =
                // '0.00'). A record with a blank city but some balance still gets an entry,
                // because only records with all components blank or zero are left out.
                auto at = static_cast<size_t>(s.columnIndex(component));
                where += (where.empty() ? "" : " AND ") + sqlName(columns[at].name) + " = " + nullLiteral(s.fields[at], o);
            }
            where = " WHERE NOT (" + where + ")";
        }
        // IF NOT EXISTS matters when appending: an earlier export has usually made these indexes,
        // and an index found under the name is kept as it is.
        db.exec(fmt::format("CREATE {}INDEX IF NOT EXISTS {} ON {} ({}){}", unique ? "UNIQUE " : "",
                            sqlName(indexNames[i]), sqlName(name), keyColumns(s, k, columns), where));
        ++indexes;
    }

    std::string names, marks;
    for (const Column& c : columns) {
        names += (names.empty() ? "" : ", ") + sqlName(c.name);
        marks += marks.empty() ? "?" : ", ?";
    }
    // Prepared only now because SQLite resolves table and column names when it compiles a
    // statement, so the table must exist first.
    Statement insert(db, fmt::format("INSERT INTO {} ({}) VALUES ({})", sqlName(name), names, marks));
    sqlite3_stmt* st = insert.get();
    uint64_t ordinal = 0;
    uint64_t rows = forEachRecord(t, -1, expectedRecords(t, -1), [&] {
        // Counted here because forEachRecord gives its total only at the end, while the messages
        // below need the current record's position, starting at 1.
        ++ordinal;
        auto where = [&](const std::string& field) { return fmt::format("record {} (in file order), field {}", ordinal, quotedText(field)); };
        Json row = getRow(t.session->decl(), s);
        for (size_t i = 0; i < s.fields.size(); ++i) {
            const ColumnDef& c = s.fields[i];
            const Json& v = row[c.name];
            // SQLite numbers parameters from 1, so field 0 is bound to slot 1.
            int slot = static_cast<int>(i) + 1;
            switch (c.type) {
                case ColumnType::Byte:
                case ColumnType::Short:
                case ColumnType::Long: sqlite3_bind_int64(st, slot, v.get<int64_t>()); break;
                case ColumnType::Real: {
                    double d = v.get<double>();
                    // SQLite would hold a NaN as NULL: refused rather than changed.
                    if (std::isnan(d)) throw std::runtime_error(where(c.name) + ": NaN, which SQLite cannot hold");
                    sqlite3_bind_double(st, slot, d);
                    break;
                }
                case ColumnType::Decimal:
                case ColumnType::String: {
                    const std::string& text = v.get_ref<const std::string&>();
                    if (c.type == ColumnType::Decimal && o.decimalAsInteger) {
                        sqlite3_bind_int64(st, slot, scaledDecimal(text));
                    } else {
                        // SQLITE_TRANSIENT makes SQLite take its own copy, so the binding does not
                        // depend on how long the row's string lives.
                        sqlite3_bind_text(st, slot, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
                    }
                    break;
                }
            }
        }
        if (s.memo) {
            // The memo was added to columns after all fields, so its parameter is the one after
            // theirs: with 6 fields it is slot 7.
            int slot = static_cast<int>(s.fields.size()) + 1;
            if (memoBlob) {
                // The memo's bytes as the table holds them.
                std::string bytes = t.session->decl().memo(0);
                // The copy is essential here: bytes is gone at the end of this block, before
                // insert.run reads the parameter.
                sqlite3_bind_blob(st, slot, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
            } else {
                const std::string& text = row[s.memo->name].get_ref<const std::string&>();
                sqlite3_bind_text(st, slot, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            }
        }
        try {
            insert.run();
        } catch (const std::runtime_error& e) {
            // SQLite's message alone would not say which record was refused, so the position is
            // added. Throwing from inside the callback also ends the reading.
            throw std::runtime_error(fmt::format("{}: record {} (in file order): {}", o.database, ordinal, e.what()));
        }
    });
    // Reached only when forEachRecord has returned normally, so a reading that throws leaves
    // nothing committed.
    db.exec("COMMIT");
    std::string key = primary >= 0 ? fmt::format(", primary key {}", s.keys[static_cast<size_t>(primary)].name) : "";
    fmt::print("{} {} record{} of {} {} table {} of {} ({} column{}, {} index{}{})\n", created ? "exported" : "appended", rows,
               rows == 1 ? "" : "s", t.layout.dataFile, created ? "into" : "to", name, o.database, columns.size(),
               columns.size() == 1 ? "" : "s", indexes, indexes == 1 ? "" : "es", key);
    return 0;
}

// Takes the first destination that is set, relying on the parser to have ruled out combinations.
// For CSV and JSON lines "-" means standard output, but SQLite would take it as a file name, so it
// is refused first.
int runExport(const ExportOptions& o) {
    if (o.database == "-") throw std::runtime_error("--sqlite writes a database file; - names none");
    if (!o.csv.empty()) return dumpTable(o.table, "csv", o.csv, o.owner, o.driver);
    if (!o.jsonl.empty()) return dumpTable(o.table, "jsonl", o.jsonl, o.owner, o.driver);
    return runSqliteExport(o);
}

}  // namespace

void addExportCommand(CLI::App& app, int& status) {
    auto o = std::make_shared<ExportOptions>();
    auto* cmd = app.add_subcommand("export", "copy a table's records into a SQLite database, or a CSV or JSON-lines file");
    cmd->footer(
        "Into SQLite every value is kept exactly (-0.0 aside, see below). Column names are the field names without their prefix\n"
        "(\"ID\" for \"CUS:ID\"). Columns: byte, short and long INTEGER (declared TINYINT, SMALLINT, INTEGER); real REAL (a NaN is refused; SQLite keeps\n"
        "no negative zero, so -0.0 reads back as 0.0); decimal TEXT holding the exact number with all its places\n"
        "(\"12.50\"), declared DECIMAL_TEXT(digits,places), or with --decimal-as-integer an INTEGER of the number\n"
        "times 10^places (1250); string UTF-8 TEXT, declared VARCHAR(length); the memo UTF-8 TEXT, or with\n"
        "--memo-blob (always for a binary memo) a BLOB of its bytes, declared MEMO_TEXT(size) or MEMO_BLOB(size).\n"
        "A unique key becomes a UNIQUE index (one that leaves blank records out leaves them out of the index as\n"
        "well), the other keys and indexes plain indexes named TABLE_KEY; text keys that ignore case COLLATE NOCASE.");
    cmd->add_option("TABLE", o->table, "the table's data file")->required();
    auto* sqlite = cmd->add_option("--sqlite", o->database, "the SQLite database file (created when missing)");
    auto* csv = cmd->add_option("--csv", o->csv, "write CSV to this file instead, as `vdl dump --format csv` does (- for standard output)");
    auto* jsonl = cmd->add_option("--jsonl", o->jsonl, "write JSON lines to this file instead, as `vdl dump --format jsonl` does (- for standard output)");
    // The three destinations exclude one another here, while the options that shape the SQLite
    // table require --sqlite, so that none of them is silently ignored in a CSV or JSON-lines
    // export.
    sqlite->excludes(csv, jsonl);
    csv->excludes(jsonl);
    cmd->add_option("--table", o->name, "name of the SQLite table (default: the data file's name)")->needs(sqlite);
    auto* replace = cmd->add_flag("--replace", o->replace, "drop the SQLite table when it exists and make it anew")->needs(sqlite);
    cmd->add_flag("--append", o->append, "add the records to the SQLite table when it exists")->needs(sqlite)->excludes(replace);
    cmd->add_flag("--primary-key", o->primaryKey, "make the first unique key that holds every record the PRIMARY KEY")
        ->needs(sqlite);
    cmd->add_flag("--keep-prefix", o->keepPrefix, "keep the field prefix in column names (\"CUS:ID\")")->needs(sqlite);
    cmd->add_flag("--decimal-as-integer", o->decimalAsInteger,
                  "store decimals as INTEGER scaled by 10^places (fields of at most 18 digits)")
        ->needs(sqlite);
    cmd->add_flag("--memo-blob", o->memoBlob, "store the memo as a BLOB of its bytes instead of TEXT")->needs(sqlite);
    cmd->add_option("--owner", o->owner, "the table's owner string");
    cmd->add_option("--driver", o->driver, "path of the driver library");
    cmd->callback([o, &status] {
        status = guarded("export", [&] {
            // No single destination can be marked as required, since any of the three will do, so
            // their absence is tested once parsing is done. Throwing inside guarded reports it
            // like the command's other errors.
            if (o->database.empty() && o->csv.empty() && o->jsonl.empty())
                throw std::runtime_error("say where to: --sqlite DB, --csv FILE or --jsonl FILE");
            return runExport(*o);
        });
    });
}

}  // namespace vdl::cli
