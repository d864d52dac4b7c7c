// `vdl create TABLE --schema FILE.json`: a table from a JSON description.
#include <cctype>
#include <filesystem>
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

// Reads a JSON schema file, turns it into a TableSchema and has a TableSession create the table
// from it. The command's callback hands the filled CreateOptions to runCreate, which parses the
// text, settles the data file's name and, without --replace, asks refuseOtherFiles whether a file
// of that table is there already. That question comes before the session is opened, so a refusal
// leaves the existing files as they were. Failures travel as exceptions up to guarded, whose
// result becomes the exit status.
struct CreateOptions {
    std::string table, schemaFile, driver;
    bool replace = false;
};

// The memo and key files sit beside the data file under its name with the
// extension replaced, so tables whose names differ only after the last dot
// ("my.orders", "my.customers") share them: creating one would write over
// the other's. Refuses, naming the files, when any file the new table would
// take exists already.
void refuseOtherFiles(const TableSchema& schema, const std::string& dataFile) {
    if (fileExists(dataFile))
        throw std::runtime_error(fmt::format("{} exists already (--replace to create it anew)", dataFile));
    std::vector<std::string> existing;
    if (schema.memo && fileExists(memoFileName(dataFile))) existing.push_back(memoFileName(dataFile));
    uint32_t number = 0;
    for (const KeyDef& k : schema.keys) {
        // A key without a number of its own takes the one after the key before it, so numbers
        // given as 0, 5, 0 are looked for as 1, 5 and 6. The file name depends on this number, so
        // the count must agree with the one the table is created by.
        number = k.number != 0 ? k.number : number + 1;
        std::string file = keyFileName(dataFile, number, k.index);
        if (fileExists(file)) existing.push_back(file);
    }
    if (existing.empty()) return;
    std::string names;
    for (const std::string& e : existing) names += (names.empty() ? "" : ", ") + e;
    std::string ext = std::filesystem::path(dataFile).extension().string();
    // The cast matters because toupper is undefined for negative values, which a plain char may
    // hold for bytes above 127.
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* them = existing.size() == 1 ? "it" : "them";
    throw std::runtime_error(fmt::format(
        "{} exist{} already, though {} does not; the new table would write over {}{} (--replace to write over {})",
        names, existing.size() == 1 ? "s" : "", dataFile, them,
        ext == ".DAT" ? "" : ": tables whose names differ only after the last dot share their key and memo files",
        them));
}

int runCreate(const CreateOptions& o) {
    std::ifstream in(o.schemaFile, std::ios::binary);
    if (!in) throw std::runtime_error(fmt::format("{}: cannot be opened", o.schemaFile));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error(fmt::format("{}: cannot be read", o.schemaFile));
    std::string problem;
    nlohmann::json json = parseJson<nlohmann::json>(text.str(), &problem);
    // parseJson reports bad text through problem, so this is tested before the value reaches
    // schemaFromJson.
    if (!problem.empty()) throw SchemaError(fmt::format("{}: {}", o.schemaFile, problem));
    TableSchema schema = schemaFromJson(json);

    std::string dataFile = dataFileName(o.table);
    if (!o.replace) refuseOtherFiles(schema, dataFile);
    TableSession session(o.driver);
    session.declare(schema, dataFile, true);
    session.create();
    const size_t fields = schema.fields.size(), keys = schema.keys.size();
    fmt::print("created {}: {} field{}, {} key{}{}, record length {}{}\n", dataFile, fields, fields == 1 ? "" : "s", keys,
               keys == 1 ? "" : "s", schema.memo ? ", a memo" : "", schema.recordLength(),
               schema.oem || oemText() ? "; text in code page 437 (give --oem to every command on it)" : "");
    return 0;
}

}  // namespace

void addCreateCommand(CLI::App& app, int& status) {
    // The callback runs during parsing, after this function has returned, so it keeps its own
    // share of the options; status is held by reference and must outlive the parse.
    auto o = std::make_shared<CreateOptions>();
    auto* cmd = app.add_subcommand("create", "create a table from a JSON schema (see docs/schema.md)");
    cmd->add_option("TABLE", o->table, "the table's data file (.DAT is added when there is no extension)")->required();
    cmd->add_option("--schema", o->schemaFile, "the JSON table description")->required();
    cmd->add_flag("--replace", o->replace, "create the table even when its data, memo or key files exist");
    cmd->add_option("--driver", o->driver, "path of the driver library");
    cmd->callback([o, &status] { status = guarded("create", [&] { return runCreate(*o); }); });
}

}  // namespace vdl::cli
