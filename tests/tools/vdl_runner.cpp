/*
 * Runs the vdl executable in a child process and hands tests its status and output, along with
 * whole-file reads and writes, ready-made schemas and CSV rows, and access to a data file's plain
 * header. A run that ends with status 0 goes from runVdl to sweepImport, which calls runVdl again
 * for its own import and create; a static flag ends that recursion. Header access reads the whole
 * file, turns the header from its disk form into the plain one and decodes it, and a change takes
 * the same path back.
 */
#include "vdl_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "common/le.h"
#include "common/scramble.h"

namespace vdl::test {

// Output goes to two files in `dir`, not to pipes, so a child that prints a lot cannot stall on a
// full pipe while the parent waits. Relative names in `args` resolve against `dir`, because the
// child changes into it before it starts vdl.
VdlRun runVdl(const TempDir& dir, const std::vector<std::string>& args, int timeoutSeconds) {
    std::string outFile = dir.file(".vdl-out"), errFile = dir.file(".vdl-err");
    pid_t pid = startChild([&]() -> int {
        int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 98 stands for a failure before vdl was started and 97, below, for a failed execv;
        // neither can pass for a status 0.
        if (out < 0 || err < 0 || ::chdir(dir.path().c_str()) != 0) return 98;
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv;
        std::string exe = VDL_EXECUTABLE;
        argv.push_back(exe.data());
        // execv takes pointers to writable characters, so the const arguments are copied. `copies`
        // must not grow once argv points into it: a reallocation would leave those pointers
        // dangling.
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        return 97;
    });
    VdlRun run;
    run.status = waitChild(pid, timeoutSeconds);
    run.out = readText(outFile);
    run.err = readText(errFile);
    ::unlink(outFile.c_str());
    ::unlink(errFile.c_str());
    // Comes after both output files are read and removed, because the sweep's nested runs use the
    // same two names in the same directory.
    if (run.status == 0) sweepImport(dir, args);
    return run;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty vector and no error; callers that need a minimum
// size check it, as patchHeader does.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Only the first kHeaderSize bytes are replaced; what follows them is written back as it was read.
// The file is written last, so a throw from one of the checks or from `change` leaves it
// untouched.
void patchHeader(const std::string& path, const std::function<void(datafile::DataHeader&)>& change) {
    std::vector<uint8_t> bytes = readBytes(path);
    if (bytes.size() < datafile::kHeaderSize) throw std::runtime_error(path + " has no header");
    // The owner bit is taken from the attribute word at byte 2 while the header is still in its
    // disk form, since headerFromDisk has to be told about it.
    bool owner = (le::u16(bytes.data() + 2) & datafile::kAttrOwner) != 0;
    uint16_t word = datafile::deriveScrambleWord("");
    if (datafile::headerFromDisk(bytes.data(), owner, word) != 0) throw std::runtime_error(path + ": the header does not check");
    datafile::DataHeader h = datafile::DataHeader::decode(bytes.data());
    change(h);
    uint8_t plain[datafile::kHeaderSize];
    h.encode(plain);
    datafile::headerToDisk(plain, owner, word, bytes.data());
    writeBytes(path, bytes);
}

// Works on a copy in memory, so the file stays as it is. The result of headerFromDisk is not
// looked at: a header that does not check is decoded all the same, where patchHeader throws.
datafile::DataHeader headerOf(const std::string& path) {
    std::vector<uint8_t> bytes = readBytes(path);
    if (bytes.size() < datafile::kHeaderSize) throw std::runtime_error(path + " has no header");
    bool owner = (le::u16(bytes.data() + 2) & datafile::kAttrOwner) != 0;
    datafile::headerFromDisk(bytes.data(), owner, datafile::deriveScrambleWord(""));
    return datafile::DataHeader::decode(bytes.data());
}

std::string rowsSchema() {
    return R"({
  "fields": [
    {"name": "ROW:ID",   "type": "long"},
    {"name": "ROW:NAME", "type": "string", "length": 16}
  ],
  "keys": [
    {"name": "ROW:BYID",   "components": ["ROW:ID"]},
    {"name": "ROW:BYNAME", "components": ["ROW:NAME", "ROW:ID"], "unique": false}
  ],
  "memo": {"name": "ROW:NOTE", "size": 200}
})";
}

std::string rowsCsv(int from, int to) {
    std::ostringstream csv;
    csv << "ROW:ID,ROW:NAME,ROW:NOTE\n";
    // The multiplication scatters the names, so name order differs from id order: id 1 gives
    // name856, id 2 gives name703. Names repeat every 1009 ids (0 and 1009 both give name0), which
    // puts duplicates in a longer load. In 64 bits the product does not overflow, as an int would
    // past id 271181.
    for (int i = from; i < to; ++i) csv << i << ",name" << (int64_t{i} * 7919) % 1009 << ",note of " << i << "\n";
    return csv.str();
}

std::string sampleSchema() {
    return R"({
  "fields": [
    {"name": "CUS:ID", "type": "long"},
    {"name": "CUS:NAME", "type": "string", "length": 20},
    {"name": "CUS:BALANCE", "type": "decimal", "length": 6, "decimals": 2},
    {"name": "CUS:RATE", "type": "real"},
    {"name": "CUS:LEVEL", "type": "byte"},
    {"name": "CUS:YEAR", "type": "short"},
    {"name": "CUS:CODE", "type": "string", "length": 6, "picture": "@s6"}
  ],
  "keys": [
    {"name": "CUS:BYID", "components": ["CUS:ID"]},
    {"name": "CUS:BYNAME", "components": ["CUS:NAME", "CUS:ID"], "unique": false, "case_insensitive": true}
  ],
  "memo": {"name": "CUS:NOTES", "size": 600}
})";
}

// Searches the error text alone; the exit status plays no part.
bool notServed(const VdlRun& run) { return run.err.find("(80)") != std::string::npos; }

// Cuts out ten bytes, so what stood at offset 85 moves to 75. A file shorter than 85 bytes comes
// back whole.
std::vector<uint8_t> structureBytes(const std::string& path) {
    std::vector<uint8_t> b = readBytes(path);
    if (b.size() >= 85) b.erase(b.begin() + 75, b.begin() + 85);
    return b;
}

void sweepImport(const TempDir& dir, const std::vector<std::string>& args) {
    const char* log = std::getenv("VDL_IMPORT_SWEEP");
    static bool sweeping = false;  // the sweep's own create is not swept
    if (!log || !*log || sweeping || args.empty() || args[0] != "create") return;
    std::string table, schemaFile;
    // Options that take a value must be named here, or their value would be taken for the table.
    // "create t --schema s.json" gives table t and schema s.json; of several bare words the last
    // one wins.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--schema" && i + 1 < args.size()) schemaFile = args[++i];
        else if (args[i] == "--driver") ++i;
        else if (args[i].rfind("--", 0) != 0) table = args[i];
    }
    if (table.empty() || schemaFile.empty()) return;
    // Set before the first nested run: the create below passes through runVdl and would otherwise
    // start a sweep of its own.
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
        // A table named without an extension lies in a .DAT file, so "t" is compared as "t.DAT"; a
        // name with an extension is used as given.
        std::string first = table;
        if (std::filesystem::path(first).extension().empty()) first += ".DAT";
        verdict = again.status != 0 ? "refused: " + again.err
                  : structureBytes(dir.file(first)) == structureBytes(dir.file(".sweep/copy.DAT")) ? "same"
                                                                                                  : "differs";
        std::filesystem::remove_all(dir.file(".sweep"));
    }
    sweeping = false;
    // Appends, so that one log gathers the lines of many tables. An error text may run over
    // several lines; cutting it at the first newline keeps one line a table.
    std::ofstream(log, std::ios::app) << verdict.substr(0, verdict.find('\n')) << "\t" << table << "\n";
}

}  // namespace vdl::test
