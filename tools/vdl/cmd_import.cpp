// `vdl import [TABLE]`: the driver reads the table's structure back into a
// bare declaration (FILE_SEND "IMPORTFILE"); vdl reads it through the
// properties and prints it as the schema `vdl create` takes.
#include <fmt/core.h>

#include <memory>
#include <string>

#include "commands.h"
#include "imported_structure.h"
#include "schema.h"
#include "table_files.h"
#include "vdl/windows.h"

namespace vdl::cli {

namespace {

struct ImportOptions {
    std::string table, owner, driver;
};

int runImport(const ImportOptions& o) {
    std::string dataFile;
    if (!o.table.empty()) {
        dataFile = existingDataFileName(o.table);
        requireDataFile(dataFile);
    }
    // Without a table the driver asks for one in its window, on the terminal.
    windows::useTerminal(true);
    const std::optional<ImportedStructure> imported = importStructure(dataFile, o.owner, o.driver);
    if (!imported) return 1;
    fmt::print("{}\n", schemaToJson(imported->schema).dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    return 0;
}

}  // namespace

void addImportCommand(CLI::App& app, int& status) {
    auto o = std::make_shared<ImportOptions>();
    auto* cmd = app.add_subcommand("import", "print a table's structure, read back by the driver, as a schema");
    cmd->add_option("TABLE", o->table, "the table's data file");
    cmd->add_option("--owner", o->owner, "the table's owner string");
    cmd->add_option("--driver", o->driver, "the driver library to use");
    cmd->callback([o, &status] { status = guarded("import", [&] { return runImport(*o); }); });
}

}  // namespace vdl::cli
