// `vdl import-sqlite DB TABLE-NAME TABLE`: a SQLite table into a new table.
// The fields come from the columns, their types from the declared types and
// the values; the keys from the indexes. What `vdl export` writes comes back
// as the fields it came from (the sizes ride in the declared types).
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "open_table.h"
#include "progress.h"
#include "record_codec.h"
#include "sqlite_db.h"
#include "table_files.h"

namespace vdl::cli {

namespace {

// An empty prefix means none was given, and runImport then derives one from the table's file name.
struct ImportOptions {
    std::string database, source, table, prefix, driver;
};

// The cast to unsigned char keeps bytes above 127 from reaching toupper as negative numbers, for
// which its behavior is undefined.
std::string upperAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The numbers in the parentheses of a declared type ("DECIMAL(10,2)").
std::vector<uint32_t> typeNumbers(const std::string& type) {
    // Reads from the first opening parenthesis to the next closing one or the end of the text.
    // "DECIMAL(10,2)" gives 10 and 2, while "TEXT" and "TEXT()" give an empty list, which classify
    // takes to mean that no size was declared. Characters other than digits and commas are
    // skipped, so "(10, 2)" reads the same as "(10,2)".
    std::vector<uint32_t> numbers;
    size_t open = type.find('(');
    if (open == std::string::npos) return numbers;
    uint64_t n = 0;
    bool digit = false;
    for (size_t i = open + 1; i < type.size() && type[i] != ')'; ++i) {
        char c = type[i];
        if (c >= '0' && c <= '9') {
            // The cap is applied at each digit, so a very long number can neither overflow the
            // 64-bit sum nor lose bits in the cast to 32 bits.
            n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(c - '0'), 1u << 30);
            digit = true;
        } else if (c == ',') {
            // An empty place between commas adds nothing, so "(,5)" gives a list with the single
            // number 5.
            if (digit) numbers.push_back(static_cast<uint32_t>(n));
            n = 0;
            digit = false;
        }
    }
    if (digit) numbers.push_back(static_cast<uint32_t>(n));
    return numbers;
}

// Searching backwards from position 0 can match at the very start alone, so the rest of the string
// is not scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool holds(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// What a column becomes.
enum class Kind { Integer, Real, Decimal, Text, TextMemo, BlobMemo, ByValues };

// Filled in three steps that must keep their order: classify sets the kind and the declared sizes,
// survey records what the values are, and settle replaces ByValues and rejects a mismatch. fieldOf
// relies on all three.
struct SourceColumn {
    std::string name, declared;
    Kind kind = Kind::ByValues;
    // Zero stands for a size that was not declared; the sizes that survey finds then decide.
    uint32_t digits = 0, places = 0, length = 0;  // as declared
    // Seen in the values.
    bool integers = false, reals = false, texts = false, blobs = false;
    // These bounds mean something once integers is true; until then both are 0, which still passes
    // the range tests in fieldOf for a column of NULLs.
    int64_t low = 0, high = 0;
    size_t longest = 0;  // bytes in the table's character set (text) or bytes (blobs)
};

// The kind by the declared type: vdl's own names first, then SQLite's
// affinity rules (INT, then CHAR/CLOB/TEXT, then BLOB, then REAL/FLOA/DOUB).
void classify(SourceColumn& c) {
    // The order of the tests decides the result. DECIMAL_TEXT and MEMO_TEXT contain TEXT and
    // MEMO_BLOB contains BLOB, so they must be recognized before the general tests, or an exported
    // decimal or memo would come back as a string or lose its declared size.
    std::string t = upperAscii(c.declared);
    std::vector<uint32_t> n = typeNumbers(t);
    // Plain DECIMAL or NUMERIC without digits does not match here and falls through to ByValues,
    // whereas DECIMAL_TEXT without digits is still a decimal.
    if (startsWith(t, "DECIMAL_TEXT") || ((startsWith(t, "DECIMAL") || startsWith(t, "NUMERIC")) && !n.empty())) {
        c.kind = Kind::Decimal;
        // With no digits declared the field takes 31, the most that fieldOf allows.
        c.digits = n.empty() ? 31 : n[0];
        c.places = n.size() > 1 ? n[1] : 0;
    } else if (startsWith(t, "MEMO_TEXT") || startsWith(t, "MEMO_BLOB")) {
        c.kind = startsWith(t, "MEMO_TEXT") ? Kind::TextMemo : Kind::BlobMemo;
        c.length = n.empty() ? 0 : n[0];
    } else if (holds(t, "INT")) {
        c.kind = Kind::Integer;
        // This is a starting width, which fieldOf raises when the values need it. BIGINT also
        // starts at 4.
        c.length = startsWith(t, "TINYINT") ? 1 : startsWith(t, "SMALLINT") ? 2 : 4;
    } else if (holds(t, "CHAR") || holds(t, "CLOB") || holds(t, "TEXT")) {
        c.kind = Kind::Text;
        c.length = n.empty() ? 0 : n[0];
    } else if (holds(t, "BLOB")) {
        c.kind = Kind::BlobMemo;
    } else if (holds(t, "REAL") || holds(t, "FLOA") || holds(t, "DOUB")) {
        c.kind = Kind::Real;
    } else {
        c.kind = Kind::ByValues;  // no type, or a numeric one without digits
    }
}

std::string where(const SourceColumn& c, uint64_t row) { return fmt::format("row {}, column {}", row, quotedText(c.name)); }

// First pass: what every column holds.
void survey(SqliteDb& db, const std::string& select, std::vector<SourceColumn>& columns) {
    // Reads the whole source once before any file is made, so text that cannot be converted stops
    // the import with nothing written. The select must name the columns in the order of the
    // vector, since result column i is recorded in columns[i].
    Statement s(db, select);
    uint64_t row = 0;
    while (s.step()) {
        ++row;
        for (size_t i = 0; i < columns.size(); ++i) {
            SourceColumn& c = columns[i];
            int col = static_cast<int>(i);
            int type = sqlite3_column_type(s.get(), col);
            // A NULL leaves no trace, so it never conflicts with the declared type.
            if (type == SQLITE_NULL) continue;
            if (type == SQLITE_INTEGER) {
                int64_t v = sqlite3_column_int64(s.get(), col);
                // The first integer sets both bounds, so the initial zeros do not count as seen
                // values: 5 and then 9 give 5 to 9, not 0 to 9.
                c.low = c.integers ? std::min(c.low, v) : v;
                c.high = c.integers ? std::max(c.high, v) : v;
                c.integers = true;
            }
            // SQLite types each value rather than the column, so several of these flags can be
            // true for one column.
            c.reals |= type == SQLITE_FLOAT;
            c.texts |= type == SQLITE_TEXT;
            c.blobs |= type == SQLITE_BLOB;
            size_t length = 0;
            if (type == SQLITE_BLOB) {
                length = static_cast<size_t>(sqlite3_column_bytes(s.get(), col));
            } else {
                // Numbers are measured by their text as well, because a text column may hold them:
                // the integer 1234 in a VARCHAR column needs 4 bytes.
                try {
                    length = tableFromUtf8(s.text(col)).size();
                } catch (const ValueError& e) {
                    throw std::runtime_error(fmt::format("{}: {}", where(c, row), e.what()));
                }
            }
            c.longest = std::max(c.longest, length);
        }
    }
}

// The field or memo a surveyed column becomes; throws when its values do
// not fit its declared type.
void settle(SourceColumn& c) {
    // The widest kind present wins, in the order BLOB, text, real, integer. A column holding 1 and
    // 'abc' becomes text, and one holding nothing but NULLs becomes an integer.
    if (c.kind == Kind::ByValues) {
        // A column without a declared type (or a numeric one) takes the
        // type of what it holds.
        c.kind = c.blobs ? Kind::BlobMemo : c.texts ? Kind::Text : c.reals ? Kind::Real : Kind::Integer;
        // The length of 4 keeps fieldOf from picking a short: its test for that is a length of at
        // most 2, which 0 would pass.
        c.length = c.kind == Kind::Integer ? 4 : 0;
    }
    // Does not return, so a refused column never reaches fieldOf.
    auto refuse = [&](const char* what) {
        throw std::runtime_error(fmt::format("column {} is declared {} but holds {}", quotedText(c.name),
                                             quotedText(c.declared), what));
    };
    switch (c.kind) {
        case Kind::Integer:
            if (c.reals || c.texts || c.blobs) refuse(c.reals ? "real numbers" : c.texts ? "text" : "BLOBs");
            break;
        // Integers are accepted here, since valueOf reads them as doubles.
        case Kind::Real:
            if (c.texts || c.blobs) refuse(c.texts ? "text" : "BLOBs");
            break;
        // Integers, reals and text all pass at this point. Whether a particular value fits the
        // digits and places is decided by checkedValue when the rows are loaded.
        case Kind::Decimal:
            if (c.blobs) refuse("BLOBs");
            break;
        case Kind::Text:
        case Kind::TextMemo:
            if (c.blobs) refuse("BLOBs");
            break;
        // A binary memo takes any value, and ByValues has been replaced above.
        default: break;
    }
}

// Expects a settled column that is not a memo; runImport handles memo kinds itself, because the
// default branch would turn them into strings.
ColumnDef fieldOf(const SourceColumn& c, const std::string& prefix) {
    ColumnDef f;
    f.name = prefix + ":" + c.name;
    switch (c.kind) {
        // A TINYINT column with values 0 to 200 becomes a byte, with a -1 among them a short, and
        // with 40000 a long. A SMALLINT column starts at the short, and a plain INTEGER column at
        // the long even when its values are small.
        case Kind::Integer:
            // The declared width when every value fits it, else wider.
            if (c.length == 1 && c.low >= 0 && c.high <= 255) {
                f.type = ColumnType::Byte;
                f.length = 1;
            } else if (c.length <= 2 && c.low >= INT16_MIN && c.high <= INT16_MAX) {
                f.type = ColumnType::Short;
                f.length = 2;
            } else if (c.low >= INT32_MIN && c.high <= INT32_MAX) {
                f.type = ColumnType::Long;
                f.length = 4;
            } else {
                // Wider than a long: a decimal of 19 digits holds every one.
                f.type = ColumnType::Decimal;
                // Follows the same formula as declared decimals below: 19 / 2 + 1 = 10 bytes.
                f.length = 10;
            }
            break;
        case Kind::Real:
            f.type = ColumnType::Real;
            f.length = 8;
            break;
        case Kind::Decimal: {
            // Leaves at least one digit before the point: DECIMAL(2,4) is raised to 5 digits with
            // 4 places.
            uint32_t digits = std::max(c.digits, c.places + 1);
            if (digits > 31)
                throw std::runtime_error(fmt::format("column {}: a decimal field holds at most 31 digits, not {}",
                                                     quotedText(c.name), digits));
            f.type = ColumnType::Decimal;
            // Integer division: 10 digits take 10 / 2 + 1 = 6 bytes, and 31 digits take 16.
            f.length = digits / 2 + 1;
            // The limit of 31 digits leaves at most 30 places here, so the cast loses nothing.
            f.decimals = static_cast<uint8_t>(c.places);
            break;
        }
        default:
            f.type = ColumnType::String;
            // A declared length is a minimum: VARCHAR(20) whose longest value has 25 bytes becomes
            // a string of 25. The 1 gives a column with no text at all a field of nonzero length.
            f.length = static_cast<uint32_t>(std::max<size_t>({c.length, c.longest, 1}));
            if (f.length > 65000)
                throw std::runtime_error(fmt::format("column {} holds text of {} bytes; a string field holds at most 65000",
                                                     quotedText(c.name), f.length));
            break;
    }
    return f;
}

// A key name the file can keep: the index's own name without the table's
// name before it, else KEYn.
std::string keyName(const std::string& index, const std::string& table, const std::string& prefix, size_t n) {
    // The table's name is compared without regard to case: index orders_by_date of table Orders,
    // with prefix ORD, becomes ORD:by_date.
    std::string name = index;
    if (upperAscii(name).rfind(upperAscii(table) + "_", 0) == 0) name = name.substr(table.size() + 1);
    // The 16 characters include the prefix and its colon, which leaves 12 for the name after a
    // three-letter prefix. Names beginning with sqlite_ belong to indexes SQLite made itself for a
    // constraint, so those get a numbered name instead.
    bool plain = !name.empty() && name.size() + prefix.size() + 1 <= 16 && !startsWith(name, "sqlite_") &&
                 std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    return prefix + ":" + (plain ? name : fmt::format("KEY{}", n));
}

// The columns are positions in the SourceColumn vector, in the order of the index; runImport
// translates them to fields.
struct SourceIndex {
    std::string name;
    bool unique = false, partial = false;
    std::vector<int> columns;
    bool noCase = false;
};

// The indexes of the table in the order they were made, with their columns.
std::vector<SourceIndex> indexesOf(SqliteDb& db, const std::string& table, const std::vector<SourceColumn>& columns) {
    std::vector<SourceIndex> out;
    std::map<std::string, SourceIndex> byName;
    {
        Statement list(db, fmt::format("SELECT name, \"unique\", partial FROM pragma_index_list({})", sqlText(table)));
        while (list.step()) {
            SourceIndex i;
            i.name = list.text(0);
            i.unique = sqlite3_column_int(list.get(), 1) != 0;
            i.partial = sqlite3_column_int(list.get(), 2) != 0;
            byName[i.name] = i;
        }
    }
    Statement order(db, fmt::format("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = {} ORDER BY rowid",
                                    sqlText(table)));
    std::vector<std::string> names;
    while (order.step()) names.push_back(order.text(0));
    for (const std::string& name : names) {
        auto found = byName.find(name);
        if (found == byName.end()) continue;
        SourceIndex i = found->second;
        // The condition key = 1 leaves out the columns SQLite appends to an index to find the row;
        // they are not part of what was indexed.
        Statement info(db, fmt::format("SELECT cid, coll FROM pragma_index_xinfo({}) WHERE key = 1 ORDER BY seqno", sqlText(name)));
        bool usable = true, allNoCase = true, anyText = false;
        while (info.step()) {
            int cid = sqlite3_column_int(info.get(), 0);
            // The cid is used as a position in columns, so it is checked before use. SQLite
            // reports the rowid and expressions with negative numbers.
            if (cid < 0 || static_cast<size_t>(cid) >= columns.size()) {
                usable = false;  // on an expression or the rowid
                continue;
            }
            i.columns.push_back(cid);
            // Collation matters for text alone, so an index on a number and a NOCASE text column
            // still counts as ignoring case.
            if (columns[static_cast<size_t>(cid)].kind == Kind::Text) {
                anyText = true;
                allNoCase = allNoCase && upperAscii(info.text(1)) == "NOCASE";
            }
        }
        // The whole index is dropped rather than the one part. A unique index on (a, lower(b)) cut
        // down to a would refuse rows that SQLite accepts.
        if (!usable || i.columns.empty()) {
            fmt::print("note: index {} is on an expression or the row id; no key is made for it\n", quotedText(name));
            continue;
        }
        // Without a text column allNoCase is still true from its start value, so anyText is needed
        // to keep an index on numbers from being marked.
        i.noCase = anyText && allNoCase;
        out.push_back(i);
    }
    return out;
}

// Takes the first three ASCII letters or digits of the file name, skipping the rest: a_1.DAT gives
// A1 and order-lines.DAT gives ORD. The result passes the prefix check in runImport.
std::string defaultPrefix(const std::string& dataFile) {
    std::string prefix;
    for (char c : std::filesystem::path(dataFile).stem().string())
        if (std::isalnum(static_cast<unsigned char>(c)) && prefix.size() < 3) prefix += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return prefix.empty() ? std::string("TBL") : prefix;
}

// The files the new table would take must all be free.
void refuseExisting(const TableSchema& schema, const std::string& dataFile) {
    // Must run before the table is created. A key with its own number keeps it and does not
    // advance the counter; the others are numbered from 1 in schema order.
    std::vector<std::string> files = {dataFile};
    if (schema.memo) files.push_back(memoFileName(dataFile));
    uint32_t number = 0;
    for (const KeyDef& k : schema.keys) files.push_back(keyFileName(dataFile, k.number != 0 ? k.number : ++number, k.index));
    for (const std::string& f : files)
        if (fileExists(f)) throw std::runtime_error(fmt::format("{} exists already; import-sqlite makes a new table", f));
}

std::string shortestText(double d) {
    // The shortest form of a double is well under 64 characters. to_chars writes no terminating
    // zero, so the string is built from the end it returns.
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, d);
    return ec == std::errc() ? std::string(text, end) : fmt::format("{}", d);
}

// Answers no value for NULL, which leaves the field unset in the row. Other values pass through
// checkedValue, whose ValueError the caller completes with the row and column.
std::optional<Json> valueOf(sqlite3_stmt* s, int col, const ColumnDef& f) {
    // The type must be read before the text is asked for, since that call may convert the value
    // and the type is undefined afterwards.
    int type = sqlite3_column_type(s, col);
    if (type == SQLITE_NULL) return std::nullopt;
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
    // The byte count is asked for after the text, so it is the length of that text. The copy also
    // outlives the later column calls, which may invalidate the pointer.
    std::string t(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(s, col)));
    switch (f.type) {
        case ColumnType::Byte:
        case ColumnType::Short:
        case ColumnType::Long: return checkedValue(f, Json(sqlite3_column_int64(s, col)));
        case ColumnType::Real: return checkedValue(f, Json(sqlite3_column_double(s, col)));
        case ColumnType::Decimal:
            // Passed as digits rather than as a double, which could not hold all 19-digit integers
            // exactly.
            if (type == SQLITE_INTEGER) return checkedValue(f, Json(std::to_string(sqlite3_column_int64(s, col))));
            // A REAL as its shortest text that reads back as the same double
            // (1.1, not 1.100000000000000088...), checked as load checks a
            // decimal: a value the field cannot hold exactly (1.005 with 2
            // places) is refused, never rounded.
            if (type == SQLITE_FLOAT) return checkedValue(f, Json(shortestText(sqlite3_column_double(s, col))));
            return checkedValue(f, Json(t));
        default: return checkedValue(f, Json(t));
    }
}

// The work is ordered so that what can be checked ahead is checked before create: survey, settle,
// keys, validation and the search for existing files. From create on, an error leaves the new
// table behind with the rows added so far, and the messages in the load loop say how many.
int runImport(const ImportOptions& o) {
    std::string dataFile = dataFileName(o.table);
    std::string prefix = o.prefix.empty() ? defaultPrefix(dataFile) : o.prefix;
    if (prefix.size() > 3 || !std::all_of(prefix.begin(), prefix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        throw std::runtime_error(fmt::format("--prefix {}: a prefix is 1 to 3 letters or digits", quotedText(prefix)));

    SqliteDb db(o.database, false);
    std::optional<std::string> source = db.tableNamed(o.source);
    if (!source) throw std::runtime_error(fmt::format("{}: there is no table {}", o.database, quotedText(o.source)));

    std::vector<SourceColumn> columns;
    std::optional<int> rowidKey;  // an INTEGER PRIMARY KEY, which has no index of its own
    {
        Statement info(db, fmt::format("SELECT name, type, pk FROM pragma_table_info({}) ORDER BY cid", sqlText(*source)));
        int pkColumns = 0, pkAt = -1;
        while (info.step()) {
            SourceColumn c;
            c.name = info.text(0);
            c.declared = info.text(1);
            // The pk value is the column's place in the primary key, counting from 1; 0 means it
            // is not part of it.
            if (sqlite3_column_int(info.get(), 2) != 0) {
                ++pkColumns;
                pkAt = static_cast<int>(columns.size());
            }
            classify(c);
            columns.push_back(c);
        }
        // Just a single column declared exactly INTEGER stands for the rowid. INT PRIMARY KEY or a
        // key of two columns has an index made by SQLite, which indexesOf finds.
        if (pkColumns == 1 && upperAscii(columns[static_cast<size_t>(pkAt)].declared) == "INTEGER") rowidKey = pkAt;
    }
    // Both passes use this one statement, so result column i matches columns[i] in survey and in
    // the load loop.
    std::string select;
    for (const SourceColumn& c : columns) select += (select.empty() ? "" : ", ") + sqlName(c.name);
    select = fmt::format("SELECT {} FROM {}", select, sqlName(*source));
    survey(db, select, columns);

    TableSchema schema;
    // Field positions fall behind column positions after a memo: columns a, note and b with note
    // as the memo map to 0, -1 and 1.
    std::vector<int> fieldOfColumn(columns.size(), -1);  // -1: the memo
    for (size_t i = 0; i < columns.size(); ++i) {
        SourceColumn& c = columns[i];
        settle(c);
        if (c.kind == Kind::TextMemo || c.kind == Kind::BlobMemo) {
            if (schema.memo)
                throw std::runtime_error(fmt::format("columns {} and {} would both be the memo; a table has one",
                                                     quotedText(schema.memo->name.substr(prefix.size() + 1)), quotedText(c.name)));
            // The declared size is a minimum, as for strings, and a memo column with no content
            // still gets a size of 1.
            size_t size = std::max<size_t>({c.length, c.longest, 1});
            if (size > 0xFFFF)
                throw std::runtime_error(fmt::format("column {} holds {} bytes; a memo holds at most 65535", quotedText(c.name), size));
            schema.memo = MemoDef{prefix + ":" + c.name, static_cast<uint32_t>(size), c.kind == Kind::BlobMemo};
            continue;
        }
        fieldOfColumn[i] = static_cast<int>(schema.fields.size());
        schema.fields.push_back(fieldOf(c, prefix));
    }
    if (schema.fields.empty()) throw std::runtime_error(fmt::format("table {} has no column that can be a field", quotedText(*source)));

    // Must come after settle, because the choice of keys that ignore case looks at which columns
    // are text, and an untyped column becomes text there.
    std::vector<SourceIndex> indexes = indexesOf(db, *source, columns);
    if (rowidKey) {
        SourceIndex pk;
        pk.name = "PRIMARY";
        pk.unique = true;
        pk.columns = {*rowidKey};
        // Put in front, so the primary key is the table's first key.
        indexes.insert(indexes.begin(), pk);
    }
    for (const SourceIndex& i : indexes) {
        KeyDef k;
        // The number counts keys made so far, so an index that was skipped uses none up.
        k.name = keyName(i.name, *source, prefix, schema.keys.size() + 1);
        k.unique = i.unique;
        k.caseInsensitive = i.noCase;
        k.nullsLeftOut = i.partial;
        bool fits = true;
        for (int cid : i.columns) {
            int field = fieldOfColumn[static_cast<size_t>(cid)];
            fits = fits && field >= 0;
            if (field >= 0) k.components.push_back(schema.fields[static_cast<size_t>(field)].name);
        }
        // As in indexesOf, a key without one of its parts would have a different meaning, so none
        // is made.
        if (!fits) {
            fmt::print("note: index {} takes in the memo's column; no key is made for it\n", quotedText(i.name));
            continue;
        }
        schema.keys.push_back(k);
    }
    validateSchema(schema);
    refuseExisting(schema, dataFile);

    {
        // The block ends the creating session before openTable opens the same files below.
        TableSession session(o.driver);
        session.declare(schema, dataFile, true);
        session.create();
    }
    OpenedTable t = openTable(dataFile, "", o.driver, kOpenWriteAlone);
    t.session->run(FILE_STREAM, nullptr, {}, VDL_E_NOT_SERVED);
    // The rows are read a second time, since survey kept ranges and lengths but no values.
    Statement rows(db, select);
    uint64_t row = 0, added = 0;
    while (rows.step()) {
        ++row;
        // Made anew for each row, so a NULL cannot pick up the value of the row before.
        RowValues values;
        values.fields.resize(schema.fields.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            int col = static_cast<int>(i);
            try {
                if (fieldOfColumn[i] < 0) {
                    int type = sqlite3_column_type(rows.get(), col);
                    if (type == SQLITE_NULL) continue;
                    // The type is fetched first and the byte count after the content, for the same
                    // reasons as in valueOf.
                    const void* bytes = type == SQLITE_BLOB ? sqlite3_column_blob(rows.get(), col) : sqlite3_column_text(rows.get(), col);
                    std::string memo(static_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(rows.get(), col)));
                    // Binary content is stored byte for byte, while text goes through checkedMemo,
                    // whose ValueError is caught below.
                    values.memo = schema.memo->binary ? memo : checkedMemo(*schema.memo, Json(memo));
                } else {
                    auto field = static_cast<size_t>(fieldOfColumn[i]);
                    values.fields[field] = valueOf(rows.get(), col, schema.fields[field]);
                }
            } catch (const ValueError& e) {
                throw std::runtime_error(fmt::format("{}: {} (the new table {} holds the {} rows before it)",
                                                     where(columns[i], row), e.what(), dataFile, added));
            }
        }
        putRow(t.session->decl(), schema, values);
        CallResult r = call(t.session->file(), FILE_ADD);
        if (r.error != 0) {
            // Flushed before the throw because the message tells the user that the earlier rows
            // are in the table. The flush's result is not examined, so the error reported is that
            // of the add.
            call(t.session->file(), FILE_FLUSH);
            throw std::runtime_error(fmt::format("row {}: the record cannot be added: {} (the new table {} holds the {} rows before it)",
                                                 row, errorText(r.error), dataFile, added));
        }
        // Counted after the driver accepts the record: when row 5 fails, the message gives 4 rows
        // before it.
        ++added;
    }
    // Flush and close come before the success line, so a failure thrown by either is not preceded
    // by a report of success.
    t.session->run(FILE_FLUSH);
    t.session->close();
    fmt::print("imported {} rows of table {} of {} into {}: {} fields, {} keys{}\n", added, *source, o.database, dataFile,
               schema.fields.size(), schema.keys.size(), schema.memo ? ", a memo" : "");
    return 0;
}

}  // namespace

void addImportSqliteCommand(CLI::App& app, int& status) {
    // Shared with the callback, which runs during parsing, after this function has returned. The
    // status is captured by reference and must outlive the parse.
    auto o = std::make_shared<ImportOptions>();
    auto* cmd = app.add_subcommand("import-sqlite", "make a new table from a SQLite table");
    // This text restates the rules in classify, settle, fieldOf and indexesOf, so a change to them
    // has to be made here too.
    cmd->footer(
        "Each column becomes a field named PREFIX:COLUMN. By declared type (SQLite's rules): TINYINT a byte,\n"
        "SMALLINT a short, other integer types a long (each wider when a value does not fit it, up to a decimal of\n"
        "19 digits); REAL a real; DECIMAL_TEXT(p,s), and DECIMAL(p,s)\n"
        "or NUMERIC(p,s), a decimal of p digits, s after the point; text a string as long as the declared length\n"
        "or the longest value (converted to the table's character set); MEMO_TEXT(n) and MEMO_BLOB(n) the memo;\n"
        "BLOB the memo (binary; one per table); a column without a type takes the type of its values. A unique\n"
        "index becomes a unique key (a partial one leaves blank records out), another index a key with duplicates,\n"
        "COLLATE NOCASE on every text column a key that ignores case; an INTEGER PRIMARY KEY a unique key.\n"
        "NULL stores blanks or zero.");
    cmd->add_option("DB", o->database, "the SQLite database file")->required();
    cmd->add_option("TABLE-NAME", o->source, "the SQLite table")->required();
    cmd->add_option("TABLE", o->table, "the new table's data file (.DAT is added when there is no extension)")->required();
    cmd->add_option("--prefix", o->prefix, "field prefix, 1 to 3 letters or digits (default: from the table's name)");
    cmd->add_option("--driver", o->driver, "path of the driver library");
    cmd->callback([o, &status] { status = guarded("import-sqlite", [&] { return runImport(*o); }); });
}

}  // namespace vdl::cli
