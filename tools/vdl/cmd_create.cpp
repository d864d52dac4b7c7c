// `vdl create TABLE --schema FILE.json`: a table from a JSON description.
#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/core.h>

#include "commands.h"
#include "json_text.h"
#include "schema.h"
#include "table_files.h"
#include "table_session.h"

namespace vdl::cli {

namespace {

struct CreateOptions {
    std::string table, schemaFile, driver;
    bool replace = false;
};

int runCreate(const CreateOptions& o) {
    std::ifstream in(o.schemaFile, std::ios::binary);
    if (!in) throw std::runtime_error(fmt::format("{}: cannot be opened", o.schemaFile));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error(fmt::format("{}: cannot be read", o.schemaFile));
    std::string problem;
    nlohmann::json json = parseJson<nlohmann::json>(text.str(), &problem);
    if (!problem.empty()) throw SchemaError(fmt::format("{}: {}", o.schemaFile, problem));
    TableSchema schema = schemaFromJson(json);

    std::string dataFile = dataFileName(o.table);
    if (fileExists(dataFile) && !o.replace)
        throw std::runtime_error(fmt::format("{} exists already (--replace to create it anew)", dataFile));
    TableSession session(o.driver);
    session.declare(schema, dataFile, true);
    session.create();
    fmt::print("created {}: {} fields, {} keys{}, record length {}\n", dataFile, schema.fields.size(),
               schema.keys.size(), schema.memo ? ", a memo" : "", schema.recordLength());
    return 0;
}

}  // namespace

void addCreateCommand(CLI::App& app, int& status) {
    auto o = std::make_shared<CreateOptions>();
    auto* cmd = app.add_subcommand("create", "create a table from a JSON schema (see docs/schema.md)");
    cmd->add_option("TABLE", o->table, "the table's data file (.DAT is added when there is no extension)")->required();
    cmd->add_option("--schema", o->schemaFile, "the JSON table description")->required();
    cmd->add_flag("--replace", o->replace, "create the table even when its data file exists");
    cmd->add_option("--driver", o->driver, "path of the driver library");
    cmd->callback([o, &status] { status = guarded("create", [&] { return runCreate(*o); }); });
}

}  // namespace vdl::cli
