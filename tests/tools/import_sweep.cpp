/*
 * Tests whether an imported schema rebuilds the table it came from, riding on the create commands
 * of other tests. The table's name and schema are picked out of the arguments, the table is
 * imported, and the printed schema creates a copy in a scratch directory, whose data file is
 * compared with the first. The verdict is appended to the log. A static flag stops recursion,
 * because the create run here comes back through runVdl.
 */
#include "import_sweep.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "vdl_runner.h"

namespace vdl::test {

std::vector<uint8_t> structureBytes(const std::string& path) {
    std::vector<uint8_t> b = readBytes(path);
    // The end is exclusive: bytes 75 to 84 go, and a 100-byte file yields 90. Anything shorter
    // than 85 bytes is returned whole.
    if (b.size() >= 85) b.erase(b.begin() + 75, b.begin() + 85);
    return b;
}

void sweepImport(const TempDir& dir, const std::vector<std::string>& args) {
    const char* log = std::getenv("VDL_IMPORT_SWEEP");
    static bool sweeping = false;  // the sweep's own create is not swept
    if (!log || !*log || sweeping || args.empty() || args[0] != "create") return;
    std::string table, schemaFile;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--schema" && i + 1 < args.size()) schemaFile = args[++i];
        else if (args[i] == "--driver") ++i;
        else if (args[i].rfind("--", 0) != 0) table = args[i];
    }
    if (table.empty() || schemaFile.empty()) return;
    sweeping = true;
    std::vector<std::string> import = {"import", table};
    try {
        const nlohmann::json schema = nlohmann::json::parse(readText(dir.file(schemaFile)));
        if (schema.contains("owner")) import.insert(import.end(), {"--owner", schema["owner"].get<std::string>()});
    } catch (const std::exception&) {
        // A schema read from elsewhere (standard input): import without owner.
    }
    std::string verdict;
    const VdlRun imported = runVdl(dir, import);
    if (imported.status != 0) {
        verdict = "refused: " + imported.err;
    } else {
        std::filesystem::create_directories(dir.file(".sweep"));
        writeText(dir.file(".sweep/schema.json"), imported.out);
        const VdlRun again = runVdl(dir, {"create", ".sweep/copy", "--schema", ".sweep/schema.json", "--replace"});
        // A table given without an extension has its data in a .DAT file: "cust" is compared as
        // "cust.DAT".
        std::string first = table;
        if (std::filesystem::path(first).extension().empty()) first += ".DAT";
        verdict = again.status != 0 ? "refused: " + again.err
                  : structureBytes(dir.file(first)) == structureBytes(dir.file(".sweep/copy.DAT")) ? "same"
                                                                                                  : "differs";
        std::filesystem::remove_all(dir.file(".sweep"));
    }
    sweeping = false;
    // Only the first line of an error is kept, so each table stays on one line.
    std::ofstream(log, std::ios::app) << verdict.substr(0, verdict.find('\n')) << "\t" << table << "\n";
}

}  // namespace vdl::test
