// Records by key: `vdl get` and `vdl find` read one record or a range of a
// key, `vdl put` changes the record a key value finds and `vdl delete`
// deletes it. All of it goes through the driver (FILE_GETk, the key-order
// sequence, FILE_PUT, FILE_DELETE). Readers open the table shared; writers
// open it shared for writing, so that every write takes the header lock
// and others may read and write beside them.
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/core.h>

#include "commands.h"
#include "datafile/field_descriptor.h"
#include "input_rows.h"
#include "keys/key_value.h"
#include "open_table.h"
#include "record_codec.h"

namespace vdl::cli {

namespace {

// Looks up, prints, changes and deletes table records through a key, with the session's one record
// buffer as the meeting point. putKeyValues writes the wanted key values into that buffer, a
// driver call finds or positions by them, and the record read replaces them there. getRow then
// turns the buffer into a row for RowPrinter, or currentValues turns it into values that a change
// can write back. Since the buffer is shared, the order of filling it and calling the driver
// matters throughout. The four commands share one options type and one registration helper, and
// each body runs inside guarded.
struct RecordOptions {
    std::string table, key, format = "csv", output, owner, driver;
    std::vector<std::string> values, from, to, sets;
    // Negative means no limit; 0 prints no records, though a CSV header or an empty JSON array
    // still comes out.
    int64_t limit = -1;
    bool quiet = false;
    double timeout = kDefaultTimeoutSeconds;
};

// Writes rows as dump does: CSV with a header row, a JSON array, or JSON
// lines, to standard output or to the file `output` ("-" and empty are
// standard output).
class RowPrinter {
public:
    // Opening empties an existing output file and the CSV header or the opening bracket is written
    // at once, so callers build the printer after the steps that may still fail on the key or its
    // values.
    RowPrinter(const TableSchema& schema, const std::string& format, const std::string& output)
        : format_(format), output_(output == "-" ? std::string() : output) {
        if (!output_.empty()) {
            file_.open(output_, std::ios::binary | std::ios::trunc);
            if (!file_) throw std::runtime_error(fmt::format("{}: cannot be written", output_));
        }
        std::ostream& out = this->out();
        if (format_ == "csv") {
            std::vector<std::string> header;
            for (const ColumnDef& c : schema.fields) header.push_back(c.name);
            // The memo comes after the fields as the last column, and row() writes its cells in
            // the order the row object yields them, so both orders have to agree.
            if (schema.memo) header.push_back(schema.memo->name);
            out << csvLine(header) << '\n';
        } else if (format_ == "json") {
            out << "[";
        }
    }
    void row(const Json& row) {
        std::ostream& out = this->out();
        if (format_ == "csv") {
            std::vector<std::string> cells;
            for (auto it = row.begin(); it != row.end(); ++it) cells.push_back(cellText(it.value()));
            out << csvLine(cells) << '\n';
        } else {
            // Indent -1 keeps each record on one line, which JSON lines needs, and the replace
            // handler puts a substitute character for invalid UTF-8 where dump would otherwise
            // throw.
            std::string text = row.dump(-1, ' ', false, Json::error_handler_t::replace);
            // The separator goes before a row, not after it, so no comma trails the last one: two
            // rows give "[", newline, row, comma, newline, row, and finish() adds the newline and
            // "]".
            out << (format_ == "json" ? (first_ ? "\n" : ",\n") : "") << text << (format_ == "json" ? "" : "\n");
        }
        first_ = false;
    }
    // Must be called after the last row: it closes the JSON array, giving "[]" when no row was
    // printed, and reports failed writes.
    void finish() {
        std::ostream& out = this->out();
        if (format_ == "json") out << (first_ ? "]\n" : "\n]\n");
        // Flushed before the test, because a full disk may show only when the buffered text is
        // really written.
        out.flush();
        if (!out) throw std::runtime_error(output_.empty() ? std::string("the output cannot be written")
                                                           : fmt::format("{}: cannot be written", output_));
    }

private:
    std::ostream& out() { return output_.empty() ? std::cout : file_; }

    std::string format_, output_;
    std::ofstream file_;
    bool first_ = true;
};

// The key's components as schema columns.
std::vector<size_t> componentColumns(const TableSchema& schema, const KeyDef& key) {
    // The result keeps the order of the key's components, so position i belongs to the i-th value
    // given on the command line.
    std::vector<size_t> columns;
    for (const std::string& name : key.components) {
        int c = schema.columnIndex(name);
        if (c < 0) throw std::runtime_error(fmt::format("key {}: no field {}", key.name, quotedText(name)));
        columns.push_back(static_cast<size_t>(c));
    }
    return columns;
}

std::string componentList(const TableSchema& schema, const KeyDef& key) {
    std::string list;
    for (const std::string& c : key.components) list += (list.empty() ? "" : ", ") + c;
    (void)schema;
    return list;
}

// Puts `values` (one per leading component, as command-line text) into the
// record buffer, every other field cleared. `all` asks for one value per
// component.
void putKeyValues(OpenedTable& t, const KeyDef& key, const std::vector<std::string>& values, bool all,
                  const char* option) {
    const TableSchema& schema = t.schema;
    std::vector<size_t> columns = componentColumns(schema, key);
    // For a key of three components, one to three values pass when a leading part is enough, and
    // exactly three when all is set. No values at all is an error either way.
    if (values.size() > columns.size() || (all && values.size() != columns.size()) || values.empty())
        throw std::runtime_error(fmt::format("{}key {} has {} component{} ({}); {} value{} given", option, key.name,
                                             columns.size(), columns.size() == 1 ? "" : "s",
                                             componentList(schema, key), values.size(), values.size() == 1 ? "" : "s"));
    RowValues row;
    // One slot for each schema field, in schema order; those outside the key stay unset.
    row.fields.resize(schema.fields.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const ColumnDef& column = schema.fields[columns[i]];
        try {
            // A value that does not suit its field is reported with the option and the column name
            // in front, so that the user can tell which of several values was wrong.
            row.fields[columns[i]] = valueFromText(column, values[i]);
        } catch (const ValueError& e) {
            throw std::runtime_error(fmt::format("{}{}: {}", option, column.name, e.what()));
        }
    }
    // Overwrites the record buffer, so whatever record was read before is gone from it.
    putRow(t.session->decl(), schema, row);
}

std::string valuesText(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& v : values) text += (text.empty() ? "" : ", ") + quotedText(v);
    return text;
}

// Finds the record of `o.values` on the key; false when there is none.
bool findRecord(OpenedTable& t, size_t keyIndex, const std::vector<std::string>& values) {
    const KeyDef& key = t.schema.keys[keyIndex];
    putKeyValues(t, key, values, true, "");
    // VDL_E_NOT_FOUND is named as an expected answer, so a missing record comes back as a result
    // and becomes false. On success the record is in the buffer and is the one a following put or
    // delete acts on.
    CallResult r = t.session->run(FILE_GETk, t.session->key(keyIndex), {}, VDL_E_NOT_FOUND);
    return r.error == 0;
}

// Builds the error without throwing it; the callers write the throw, which keeps the end of their
// control path visible.
std::runtime_error absent(const OpenedTable& t, size_t keyIndex, const std::vector<std::string>& values) {
    return std::runtime_error(fmt::format("{}: no record has {} = {}", t.layout.dataFile, t.schema.keys[keyIndex].name,
                                          valuesText(values)));
}

int runGet(const RecordOptions& o) {
    OpenedTable t = openTable(o.table, o.owner, o.driver, kOpenReadShared, o.timeout);
    size_t k = keyIndexOf(t.schema, o.key);
    if (!findRecord(t, k, o.values)) throw absent(t, k, o.values);
    // Created after the lookup, so a key value that finds nothing leaves an existing output file
    // as it was.
    RowPrinter printer(t.schema, o.format, o.output);
    printer.row(getRow(t.session->decl(), t.schema));
    printer.finish();
    return 0;
}

// The driver's key values of the record buffer for the first `components`
// components of a key, so that find compares in the key's own order.
class KeyValues {
public:
    // Describes the key to buildKeyEntry from the layout stored in the data file: field types,
    // offsets and sizes, then the leading components. The key is matched by its number, and one
    // that the file does not list is an error.
    KeyValues(const OpenedTable& t, size_t keyIndex, size_t components) {
        const KeyDef& key = t.schema.keys[keyIndex];
        const StoredKey* stored = nullptr;
        for (const StoredKey& s : t.layout.keys)
            if (s.number == key.number) stored = &s;
        if (!stored) throw std::runtime_error(fmt::format("key {}: not in the data file's descriptors", key.name));
        // Sized in full before the components take pointers to its elements, since growing the
        // vector later would leave them dangling. For the same reason a copy of this object would
        // still point into the original; runFind builds it in place with emplace.
        fields_.resize(t.layout.fields.size());
        for (size_t i = 0; i < t.layout.fields.size(); ++i) {
            fields_[i].fieldType = datafile::runtimeTypeOf(t.layout.fields[i].descType);
            fields_[i].fieldOffset = t.layout.fields[i].descOffset;
            fields_[i].fieldSize = t.layout.fields[i].elementLength;
            fields_[i].elementCount = 1;
        }
        for (size_t c = 0; c < components && c < stored->components.size(); ++c) {
            // Field numbers count from 1, so 0 is refused along with numbers past the last field,
            // and 1 is subtracted for the index.
            uint16_t field = stored->components[c].componentField;
            if (field == 0 || field > fields_.size()) throw std::runtime_error(fmt::format("key {}: bad component", key.name));
            components_.push_back({&fields_[field - 1u], 0});
            length_ += fields_[field - 1u].fieldSize;
        }
        // Taken once the loop has ended, because push_back may move the component array.
        kcb_.components = components_.data();
        kcb_.componentCount = static_cast<uint32_t>(components_.size());
        // Carries the key's case rule into the built values, so that bounds and records are
        // compared alike.
        if (key.caseInsensitive) kcb_.keyAttributes |= VDL_KA_NOCASE;
    }
    std::vector<uint8_t> of(Declaration& decl) {
        // The key bytes start after the first 4 bytes of the entry. With components of 4 and 20
        // bytes length_ is 24, the buffer has 284 bytes, and bytes 4 to 27 are returned.
        std::vector<uint8_t> entry(4 + length_ + 256);
        keys::buildKeyEntry(kcb_, {decl.record(), decl.recordLength(), oemText()}, entry, 0);
        return std::vector<uint8_t>(entry.begin() + 4, entry.begin() + 4 + static_cast<std::ptrdiff_t>(length_));
    }

private:
    std::vector<Drv_FLD> fields_;
    std::vector<Drv_Component> components_;
    Drv_KCB kcb_{};
    size_t length_ = 0;
};

int runFind(const RecordOptions& o) {
    OpenedTable t = openTable(o.table, o.owner, o.driver, kOpenReadShared, o.timeout);
    size_t k = keyIndexOf(t.schema, o.key);
    const KeyDef& key = t.schema.keys[k];
    Declaration& decl = t.session->decl();
    VdlKeyDecl* keyDecl = t.session->key(k);

    // Each bound has its own KeyValues, because --from and --to may give different numbers of
    // components and a record must be cut to the same length as the bound it is compared with.
    std::optional<KeyValues> fromValues, toValues;
    std::vector<uint8_t> from, to;
    // The upper bound is worked out first because both bounds pass through the record buffer. The
    // values of --from must be the last ones put there, as the positioning by FILE_SETkk below
    // starts from them.
    if (!o.to.empty()) {
        putKeyValues(t, key, o.to, false, "--to: ");
        toValues.emplace(t, k, o.to.size());
        to = toValues->of(decl);
    }
    if (!o.from.empty()) {
        putKeyValues(t, key, o.from, false, "--from: ");
        fromValues.emplace(t, k, o.from.size());
        from = fromValues->of(decl);
    }
    // All components given: the driver positions at the first entry at or
    // after them. A leading part: the reading starts at the key's start and
    // passes over what lies before.
    if (!o.from.empty() && o.from.size() == key.components.size())
        t.session->run(FILE_SETkk, keyDecl, {reinterpret_cast<intptr_t>(keyDecl)});
    else
        t.session->run(FILE_SETk, keyDecl);

    RowPrinter printer(t.schema, o.format, o.output);
    int64_t printed = 0;
    while (o.limit < 0 || printed < o.limit) {
        // VDL_E_END is named as an expected answer so that the end of the key ends the loop
        // normally.
        CallResult r = t.session->run(FILE_NEXT, nullptr, {}, VDL_E_END);
        if (r.error == VDL_E_END) break;
        // Records passed over here do not count towards the limit.
        if (fromValues && fromValues->of(decl) < from) continue;
        // Reading in key order allows stopping at the first record past the bound. Equal values
        // stay in: with --to 5 and records 4, 5, 5, 6, the first three are printed. When --to
        // gives just a leading part, the records sharing that part compare equal and are printed
        // too.
        if (toValues && toValues->of(decl) > to) break;
        printer.row(getRow(decl, t.schema));
        ++printed;
    }
    printer.finish();
    // Sent to standard error so that the rows on standard output can be piped or parsed without
    // the count among them.
    if (!o.quiet) fmt::print(stderr, "{} {}\n", printed, printed == 1 ? "record" : "records");
    return 0;
}

// "FIELD=VALUE" of --set, checked against the field.
void applySet(const TableSchema& schema, RowValues& row, const std::string& set) {
    // Splits at the first equals sign, so the value may hold others: "NOTE=a=b" sets NOTE to
    // "a=b". "NOTE=" passes an empty text on to the field's check, while "=x" has no field name
    // and is refused.
    size_t eq = set.find('=');
    if (eq == std::string::npos || eq == 0)
        throw std::runtime_error(fmt::format("--set {}: give FIELD=VALUE", quotedText(set)));
    // An index equal to the number of fields stands for the memo, which is kept apart from the
    // fields in both the schema and the row.
    size_t f = fieldIndexOf(schema, set.substr(0, eq));
    std::string text = set.substr(eq + 1);
    try {
        if (f == schema.fields.size())
            row.memo = checkedMemo(*schema.memo, Json(text));
        else
            row.fields[f] = valueFromText(schema.fields[f], text);
    } catch (const ValueError& e) {
        throw std::runtime_error(fmt::format("--set {}: {}", f == schema.fields.size() ? schema.memo->name : schema.fields[f].name,
                                             e.what()));
    }
}

// The record buffer's values as load would give them, so that a change
// writes back every other field as it was.
RowValues currentValues(Declaration& decl, const TableSchema& schema) {
    Json now = getRow(decl, schema);
    RowValues row;
    // Values are added in schema order, so that the indexes applySet uses refer to the same
    // fields.
    for (const ColumnDef& c : schema.fields) row.fields.push_back(checkedValue(c, now.at(c.name)));
    if (schema.memo && now.contains(schema.memo->name)) row.memo = checkedMemo(*schema.memo, now.at(schema.memo->name));
    return row;
}

// Adds a plain explanation for the two failures a user can act on, a duplicate unique value and a
// record held elsewhere; other codes get the driver's text alone.
std::string writeError(const std::string& what, int32_t code) {
    if (code == VDL_E_DUPLICATE) return fmt::format("{}: another record has that value of a unique key; {}", what, errorText(code));
    if (code == VDL_E_HELD) return fmt::format("{}: the record is held by another process; {}", what, errorText(code));
    return fmt::format("{}: {}", what, errorText(code));
}

int runPut(const RecordOptions& o) {
    OpenedTable t = openTable(o.table, o.owner, o.driver, kOpenWriteShared, o.timeout);
    size_t k = keyIndexOf(t.schema, o.key);
    // Every --set is checked before anything is read or written.
    {
        // Applies the changes to a throwaway row, so a misspelt field or an unsuitable value ends
        // the command before the lookup.
        RowValues probe;
        probe.fields.resize(t.schema.fields.size());
        for (const std::string& s : o.sets) applySet(t.schema, probe, s);
    }
    if (!findRecord(t, k, o.values)) throw absent(t, k, o.values);
    RowValues row = currentValues(t.session->decl(), t.schema);
    // Applied in command-line order, so when a field is set twice the last value stands.
    for (const std::string& s : o.sets) applySet(t.schema, row, s);
    // The buffer is filled after the lookup has read the record, and the write that follows takes
    // its contents from there.
    putRow(t.session->decl(), t.schema, row);
    // Uses call and looks at the code itself, so that writeError can word the failure.
    CallResult r = call(t.session->file(), FILE_PUT);
    if (r.error != 0) throw std::runtime_error(writeError("the record cannot be changed", r.error));
    // Closed before the message, so success is reported after the table has been closed.
    t.session->close();
    if (!o.quiet) fmt::print("changed 1 record\n");
    return 0;
}

int runDelete(const RecordOptions& o) {
    OpenedTable t = openTable(o.table, o.owner, o.driver, kOpenWriteShared, o.timeout);
    size_t k = keyIndexOf(t.schema, o.key);
    if (!findRecord(t, k, o.values)) throw absent(t, k, o.values);
    // Deletes the record findRecord has just read; no other read may come between the two.
    CallResult r = call(t.session->file(), FILE_DELETE);
    if (r.error != 0) throw std::runtime_error(writeError("the record cannot be deleted", r.error));
    t.session->close();
    if (!o.quiet) fmt::print("deleted 1 record\n");
    return 0;
}

CLI::App* addRecordCommand(CLI::App& app, int& status, const char* name, const char* about,
                           const std::shared_ptr<RecordOptions>& o, int (*body)(const RecordOptions&)) {
    auto* cmd = app.add_subcommand(name, about);
    cmd->add_option("TABLE", o->table, "the table's data file")->required();
    cmd->add_option("--key", o->key, "the key, by name with or without its prefix")->required();
    cmd->add_option("--owner", o->owner, "the table's owner string");
    cmd->add_option("--driver", o->driver, "path of the driver library");
    cmd->add_option("--timeout", o->timeout, "seconds to wait for a table another process holds")->capture_default_str();
    // The name is captured as a pointer, so it must outlive the parsing, as the string literals
    // passed below do. The options are captured as a shared pointer, which gives the body the
    // values filled in by the parser.
    cmd->callback([o, &status, name, body] { status = guarded(name, [&] { return body(*o); }); });
    return cmd;
}

// Takes the options by reference, so they must stay alive until parsing is over; the callback of
// the same command holds them.
void addFormat(CLI::App* cmd, RecordOptions& o) {
    cmd->add_option("--format", o.format, "csv, json or jsonl")->check(CLI::IsMember({"csv", "json", "jsonl"}));
    cmd->add_option("--output", o.output, "write to this file instead of standard output (- for standard output)");
}

}  // namespace

void addRecordCommands(CLI::App& app, int& status) {
    auto get = std::make_shared<RecordOptions>();
    CLI::App* cmd = addRecordCommand(app, status, "get", "print the record a key value finds (exit 1 when none)", get, runGet);
    cmd->add_option("VALUE", get->values, "one value for each component of the key")->required();
    addFormat(cmd, *get);

    auto find = std::make_shared<RecordOptions>();
    cmd = addRecordCommand(app, status, "find", "print the records of a key range, in key order (both ends included)",
                           find, runFind);
    // One option takes several values in a row, one for each leading component, and putKeyValues
    // later checks their number against the key.
    cmd->add_option("--from", find->from, "lowest value (of the leading components)")->expected(1, 64);
    cmd->add_option("--to", find->to, "highest value (of the leading components)")->expected(1, 64);
    cmd->add_option("--limit", find->limit, "print at most this many records");
    cmd->add_flag("--quiet,-q", find->quiet, "leave out the count of records on stderr");
    addFormat(cmd, *find);

    auto put = std::make_shared<RecordOptions>();
    cmd = addRecordCommand(app, status, "put", "change fields of the record a key value finds", put, runPut);
    cmd->add_option("VALUE", put->values, "one value for each component of the key")->required();
    // Without the ban on extra arguments a --set would also take the words after it, and key
    // values written behind it would be read as further settings. Several fields are changed by
    // repeating the option.
    cmd->add_option("--set", put->sets, "FIELD=VALUE, the field by name with or without its prefix (repeatable)")
        ->required()
        ->allow_extra_args(false);
    cmd->add_flag("--quiet,-q", put->quiet, "print nothing on success");

    auto del = std::make_shared<RecordOptions>();
    cmd = addRecordCommand(app, status, "delete", "delete the record a key value finds", del, runDelete);
    cmd->add_option("VALUE", del->values, "one value for each component of the key")->required();
    cmd->add_flag("--quiet,-q", del->quiet, "print nothing on success");
}

}  // namespace vdl::cli
