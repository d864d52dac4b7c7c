// `vdl load TABLE FILE`: adds the records of a JSON-lines or CSV file. The
// whole input is checked before the first record is added.
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "input_rows.h"
#include "open_table.h"
#include "progress.h"
#include "record_codec.h"

namespace vdl::cli {

namespace {

struct LoadOptions {
    std::string table, input, format, owner, driver;
};

int runLoad(const LoadOptions& o) {
    // The layout first, so that the input is checked against the table
    // before the table is even opened for writing.
    TableLayout layout = readLayout(o.table, o.owner);
    TableSchema schema = schemaOf(layout, o.owner);
    InputFormat format = o.format.empty() ? formatOf(o.input) : o.format == "csv" ? InputFormat::Csv : InputFormat::JsonLines;
    std::vector<InputRow> rows = readInput(o.input, format, schema);

    OpenedTable t = openTable(o.table, o.owner, o.driver, kOpenWriteAlone);
    // Streaming: the driver stops flushing after every write; FILE_FLUSH
    // below makes the whole load reach the disk once.
    t.session->run(FILE_STREAM, nullptr, {}, VDL_E_NOT_SERVED);
    Progress progress("loading", rows.size());
    size_t added = 0;
    for (const InputRow& row : rows) {
        putRow(t.session->decl(), schema, row.values);
        CallResult r = call(t.session->file(), FILE_ADD);
        if (r.error != 0) {
            progress.finish();
            fmt::print(stderr, "vdl load: {}:{}: the record cannot be added: {}\n", o.input, row.line,
                       errorText(r.error));
            fmt::print(stderr, "vdl load: {} records were added before it, none after\n", added);
            call(t.session->file(), FILE_FLUSH);
            return 1;
        }
        ++added;
        progress.update(added);
    }
    progress.finish();
    t.session->run(FILE_FLUSH);
    t.session->close();
    fmt::print("added {} records to {}\n", added, layout.dataFile);
    return 0;
}

}  // namespace

void addLoadCommand(CLI::App& app, int& status) {
    auto o = std::make_shared<LoadOptions>();
    auto* cmd = app.add_subcommand("load", "add the records of a JSON-lines or CSV file to a table");
    cmd->add_option("TABLE", o->table, "the table's data file")->required();
    cmd->add_option("FILE", o->input, "JSON lines (one object per line) or CSV with a header row")->required();
    cmd->add_option("--format", o->format, "csv or jsonl (default: by the file's extension)")
        ->check(CLI::IsMember({"csv", "jsonl"}));
    cmd->add_option("--owner", o->owner, "the table's owner string");
    cmd->add_option("--driver", o->driver, "path of the driver library");
    cmd->callback([o, &status] { status = guarded("load", [&] { return runLoad(*o); }); });
}

}  // namespace vdl::cli
