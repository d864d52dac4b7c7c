// `vdl dump TABLE`: every record, decoded by field type, in file or key
// order, as CSV, a JSON array or JSON lines.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "input_rows.h"
#include "open_table.h"
#include "record_codec.h"

namespace vdl::cli {

namespace {

// Writes a table's records as text, one getRow result at a time, to standard output or a file.
// runDump opens the table, picks file or key order, writes whatever must precede the records, and
// lets forEachRecord call back for each one, so the output is never gathered in memory as a whole.
// The same path serves the dump command and, through dumpTable, other commands that want its CSV
// or JSON lines.
struct DumpOptions {
    std::string table, key, format = "csv", output, owner, driver;
    bool deleted = false;
    double timeout = kDefaultTimeoutSeconds;
};

constexpr const char* kDeletedColumn = "_deleted";

// The replace handler writes U+FFFD for bytes that are not valid UTF-8; the library's default
// would throw and end the dump at that record.
std::string jsonText(const Json& row) { return row.dump(-1, ' ', false, Json::error_handler_t::replace); }

int runDump(const DumpOptions& o) {
    // The table is opened shared, so that a dump runs beside a writer; a
    // reading that stops early is damage only when nobody wrote meanwhile.
    // The driver shows deleted records (--deleted) only to a file no one
    // else writes, so that dump keeps writers out.
    OpenedTable t = openTable(o.table, o.owner, o.driver, o.deleted ? kOpenReadAlone : kOpenReadShared, o.timeout);
    // -1 stands for file order, here and in the calls to expectedRecords and forEachRecord.
    int keyIndex = o.key.empty() ? -1 : static_cast<int>(keyIndexOf(t.schema, o.key));
    if (o.deleted) {
        if (keyIndex >= 0) throw std::runtime_error("--deleted reads in file order only; leave out --key");
        CallResult r = call(t.session->file(), FILE_SEND, nullptr, {}, {"IGNORESTATUS=ON"});
        if (r.error != 0) throw DriverError(fmt::format("FILE_SEND IGNORESTATUS: {}", errorText(r.error)), r.error);
    }

    // "-" is standard output, as no --output is; then nothing but the
    // records goes there.
    const bool toFile = !o.output.empty() && o.output != "-";
    std::ofstream file;
    if (toFile) {
        file.open(o.output, std::ios::binary | std::ios::trunc);
        if (!file) throw std::runtime_error(fmt::format("{}: cannot be written", o.output));
    }
    std::ostream& out = toFile ? file : std::cout;

    if (o.format == "csv") {
        std::vector<std::string> header;
        // The header is built from the schema but the cells come from the row's own order, so the
        // two must agree: fields first, then the memo, then _deleted, which is added to the row
        // last.
        for (const ColumnDef& c : t.schema.fields) header.push_back(c.name);
        if (t.schema.memo) header.push_back(t.schema.memo->name);
        if (o.deleted) header.push_back(kDeletedColumn);
        out << csvLine(header) << '\n';
    } else if (o.format == "json") {
        out << "[";
    }
    bool first = true;
    uint64_t count = forEachRecord(t, keyIndex, expectedRecords(t, keyIndex, o.deleted), [&] {
        Json row = getRow(t.session->decl(), t.schema);
        if (o.deleted) {
            CallResult r = call(t.session->file(), FILE_SEND, nullptr, {}, {"DELETED"});
            row[kDeletedColumn] = r.text && *r.text == "ON";
        }
        if (o.format == "csv") {
            std::vector<std::string> cells;
            for (auto it = row.begin(); it != row.end(); ++it) cells.push_back(cellText(it.value()));
            out << csvLine(cells) << '\n';
        } else if (o.format == "json") {
            out << (first ? "\n" : ",\n") << jsonText(row);
        } else {
            out << jsonText(row) << '\n';
        }
        first = false;
    });
    // With no records the opening bracket is closed at once, giving []; otherwise the bracket goes
    // on a line of its own after the last record, which has no comma behind it.
    if (o.format == "json") out << (first ? "]\n" : "\n]\n");
    // Buffered text may fail only when it is really written, so the stream is flushed before its
    // state is tested; otherwise a full disk could pass for success.
    out.flush();
    if (!out) throw std::runtime_error(toFile ? fmt::format("{}: cannot be written", o.output) : "the output cannot be written");
    if (toFile) fmt::print("wrote {} record{} to {}\n", count, count == 1 ? "" : "s", o.output);
    return 0;
}

}  // namespace

// Options not passed here keep their defaults: file order, no deleted records and the default
// timeout. Errors are thrown to the caller, as guarded is applied only in the command callbacks.
int dumpTable(const std::string& table, const std::string& format, const std::string& output, const std::string& owner,
              const std::string& driver) {
    DumpOptions o;
    o.table = table;
    o.format = format;
    o.output = output;
    o.owner = owner;
    o.driver = driver;
    return runDump(o);
}

void addDumpCommand(CLI::App& app, int& status) {
    // The defaults set in DumpOptions hold for options the user leaves out, so format is csv
    // unless --format says otherwise.
    auto o = std::make_shared<DumpOptions>();
    auto* cmd = app.add_subcommand("dump", "write every record of a table, in file or key order");
    cmd->add_option("TABLE", o->table, "the table's data file")->required();
    cmd->add_option("--key", o->key, "read in the order of this key (default: file order)");
    cmd->add_option("--format", o->format, "csv, json or jsonl")->check(CLI::IsMember({"csv", "json", "jsonl"}));
    cmd->add_flag("--deleted", o->deleted, "include deleted records, marked in a _deleted column");
    cmd->add_option("--output", o->output, "write to this file instead of standard output (- for standard output)");
    cmd->add_option("--owner", o->owner, "the table's owner string");
    cmd->add_option("--driver", o->driver, "path of the driver library");
    cmd->add_option("--timeout", o->timeout, "seconds to wait for a table another process holds")->capture_default_str();
    cmd->callback([o, &status] { status = guarded("dump", [&] { return runDump(*o); }); });
}

}  // namespace vdl::cli
