// `vdl demo`: builds a sample table, fills it, reads it back through a key
// and in file order, checks it and prints what it took. With
// --registration it shows what the driver announces about itself instead.
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "driver_path.h"
#include "open_table.h"
#include "progress.h"
#include "record_codec.h"
#include "table_check.h"

namespace vdl::cli {

namespace {

// Builds a table of made-up customers, reads it back twice and reports timings and whether
// everything agreed. runDemo takes its structure from demoSchema and its contents from demoRow,
// creates the table in one session, then opens it again to add the rows and to read them through a
// key and in file order. The table is closed before checkTable examines its files. The exit status
// is 0 only when both readings return every record, the ids ascend and the check finds no damage.
// With --registration none of this runs, and showRegistration prints the driver's own record
// instead.
struct DemoOptions {
    std::string dir, driver;
    uint32_t records = 10000;
    bool registration = false, keep = false, quiet = false;
};

// A text field of the registration record, cut at its NUL or its end.
std::string fixedText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

int showRegistration(const std::string& driver) {
    std::string path = driverPath(driver);
    std::string error;
    auto loaded = Driver::load(path, &error);
    if (!loaded) throw std::runtime_error(fmt::format("cannot load the driver {}: {}", path, error));
    const V21DrvReg* reg = loaded->registration();
    fmt::print("driver      {}\n", path);
    fmt::print("name        {}\n", fixedText(reg->driverName, sizeof reg->driverName));
    fmt::print("library     {}\n", fixedText(reg->libraryName, sizeof reg->libraryName));
    fmt::print("format      {}\n", fixedText(reg->formatName, sizeof reg->formatName));
    fmt::print("notice      {}\n", fixedText(reg->notice, sizeof reg->notice));
    // The record is packed: its members are copied out, never bound by reference.
    uint32_t capabilities = reg->capabilities, fld = reg->fldSize, kcb = reg->kcbSize, mcb = reg->mcbSize,
             fcb = reg->fcbSize;
    fmt::print("capability  0x{:08X}\n", capabilities);
    fmt::print("block sizes field {}, key {}, memo {}, file {}\n", fld, kcb, mcb, fcb);
    // Two counted lists lie one after the other: a count byte, that many operation codes, then a
    // second count byte and the field types. With 3 operations the codes are at list[1] to list[3]
    // and the type count at list[4], so the second list can only be found through the first one's
    // count.
    const uint8_t* list = reg->operationList;
    fmt::print("operations  {}\n", list[0]);
    for (int i = 0; i < list[0]; ++i) fmt::print("  0x{:02X} {}\n", list[1 + i], operationName(list[1 + i]));
    const uint8_t* types = list + 1 + list[0];
    fmt::print("field types {}:", types[0]);
    for (int i = 0; i < types[0]; ++i) fmt::print(" {}", types[1 + i]);
    fmt::print("\n");
    return 0;
}

// Other functions rely on the order here: demoRow gives its values by position, so they must
// follow the fields, and runDemo reads through key 0, which has to stay the unique key on DEM:ID
// for its order test to mean anything.
TableSchema demoSchema() {
    TableSchema s;
    s.fields = {{"DEM:ID", ColumnType::Long, 4, 0, ""},          {"DEM:NAME", ColumnType::String, 24, 0, ""},
                {"DEM:CITY", ColumnType::String, 16, 0, "@s16"}, {"DEM:BALANCE", ColumnType::Decimal, 7, 2, ""},
                {"DEM:RATE", ColumnType::Real, 8, 0, ""},        {"DEM:LEVEL", ColumnType::Byte, 1, 0, ""}};
    s.keys = {{"DEM:BYID", {"DEM:ID"}, true, false, false, false},
              {"DEM:BYCITY", {"DEM:CITY", "DEM:NAME"}, false, true, false, false}};
    s.memo = MemoDef{"DEM:NOTES", 1000, false};
    validateSchema(s);
    return s;
}

// Row i depends on nothing but i, so every run writes the same data. Row 9 gets id 71272, name
// "customer 000009", city Bergen (9 % 8 is 1), balance 9.09, rate 1.125, level 9 and, as 9 divides
// by 3, a memo ending in nine x's. Rows not divisible by 3 leave the memo unset.
RowValues demoRow(uint32_t i) {
    static const char* cities[] = {"Aberdeen", "Bergen", "Cork", "Dundee", "Esbjerg", "Faro", "Gdansk", "Hull"};
    // Ids run in a scrambled order so that key order differs from file order.
    uint32_t id = static_cast<uint32_t>((uint64_t{i} * 7919u) % 1000003u) + 1u;
    RowValues row;
    row.fields = {Json(id),
                  Json(fmt::format("customer {:06}", i)),
                  Json(cities[i % 8]),
                  Json(fmt::format("{}.{:02}", i % 100000, i % 100)),
                  Json(i / 8.0),
                  Json(i % 256)};
    if (i % 3 == 0) row.memo = fmt::format("notes for customer {}: {}", i, std::string(i % 200, 'x'));
    return row;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int runDemo(const DemoOptions& o) {
    if (o.registration) return showRegistration(o.driver);
    std::string dir = o.dir;
    bool madeDir = false;
    // A directory the demo made for itself goes when the demo ends, however
    // it ends, unless --keep; one given with --dir stays.
    struct RemoveDir {
        // dir and made are references because both are settled only after this object exists;
        // copies would keep the early values and nothing would be removed. Being declared before
        // the table is opened, the object is also destroyed after it, so the directory goes last.
        const std::string& dir;
        const bool& made;
        bool keep;
        ~RemoveDir() {
            std::error_code ec;
            // The error_code form is used so that a failed removal does not throw out of a
            // destructor, which would end the program.
            if (made && !keep) std::filesystem::remove_all(dir, ec);
        }
    } removeDir{dir, madeDir, o.keep};
    if (dir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vdl-demo-XXXXXX").string();
        // mkdtemp replaces the X's in place, so after it succeeds pattern holds the real directory
        // name.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a directory for the demo");
        dir = pattern;
        madeDir = true;
    } else {
        std::filesystem::create_directories(dir);
    }
    std::string table = (std::filesystem::path(dir) / "CUSTOMER.DAT").string();
    fmt::print("demo table  {}\n", table);
    if (fileExists(table)) throw std::runtime_error(fmt::format("{} exists already; give another --dir", table));

    TableSchema schema = demoSchema();
    auto start = std::chrono::steady_clock::now();
    {
        // The block ends the creating session before openTable opens the same file below.
        TableSession session(o.driver);
        session.declare(schema, table, true);
        session.create();
    }
    double created = secondsSince(start);

    OpenedTable t = openTable(table, "", o.driver, kOpenWriteAlone);
    start = std::chrono::steady_clock::now();
    {
        t.session->run(FILE_STREAM, nullptr, {}, VDL_E_NOT_SERVED);
        Progress progress("adding", o.records, !o.quiet);
        for (uint32_t i = 0; i < o.records; ++i) {
            putRow(t.session->decl(), schema, demoRow(i));
            t.session->run(FILE_ADD);
            progress.update(i + 1u);
        }
        t.session->run(FILE_FLUSH);
    }
    double added = secondsSince(start);

    start = std::chrono::steady_clock::now();
    int64_t last = -1;
    bool ordered = true;
    uint64_t byKey = forEachRecord(t, 0, expectedRecords(t, 0), [&] {
        int64_t id = t.session->decl().getInt("DEM:ID");
        // The comparison is strict, so a repeated id counts as out of order just as a falling one
        // does. Starting last at -1 lets the first id, which is at least 1, pass.
        ordered = ordered && id > last;
        last = id;
    });
    double keyed = secondsSince(start);
    start = std::chrono::steady_clock::now();
    uint64_t memos = 0;
    uint64_t byFile = forEachRecord(t, -1, expectedRecords(t, -1), [&] { memos += !t.session->decl().memo(0).empty(); });
    double sequential = secondsSince(start);
    t.session->close();

    start = std::chrono::steady_clock::now();
    CheckReport report = checkTable(table, "", o.driver);
    double checked = secondsSince(start);
    for (const CheckFinding& f : report.findings) fmt::print("{}{}: {}\n", f.damage ? "" : "note: ", f.where, f.text);

    // A span too short for the clock to measure gives "-" instead of a division by zero.
    auto rate = [](uint64_t n, double s) { return s > 0 ? fmt::format("{:.0f}/s", static_cast<double>(n) / s) : std::string("-"); };
    fmt::print("created     {:.3f} s (6 fields, a unique and a non-unique key, a memo)\n", created);
    fmt::print("added       {} records in {:.3f} s ({})\n", o.records, added, rate(o.records, added));
    fmt::print("by key      {} records in {:.3f} s ({}), ids {}\n", byKey, keyed, rate(byKey, keyed),
               ordered ? "ascending" : "OUT OF ORDER");
    fmt::print("file order  {} records in {:.3f} s ({}), {} with a memo\n", byFile, sequential, rate(byFile, sequential),
               memos);
    fmt::print("check       {} in {:.3f} s\n", report.damaged() ? "DAMAGE FOUND" : "clean", checked);
    bool good = byKey == o.records && byFile == o.records && ordered && !report.damaged();
    fmt::print("{}\n", good ? "demo finished: all records read back" : "demo finished with problems");
    // The directory is still there when this line is printed; removeDir deletes it as the function
    // returns.
    if (madeDir) fmt::print("{} {}\n", o.keep ? "kept" : "removed", dir);
    return good ? 0 : 1;
}

}  // namespace

void addDemoCommand(CLI::App& app, int& status) {
    auto o = std::make_shared<DemoOptions>();
    auto* cmd = app.add_subcommand("demo", "create, fill, read back and check a sample table");
    cmd->add_option("--dir", o->dir, "directory for the sample table (default: a new one under the temporary directory)");
    cmd->add_option("--records", o->records, "records to add")->check(CLI::Range(0u, 10000000u));
    cmd->add_flag("--keep", o->keep, "leave the directory the demo made (with no --dir) in place");
    cmd->add_flag("--quiet,-q", o->quiet, "draw no progress bar");
    cmd->add_flag("--registration", o->registration, "show the driver's registration record instead");
    cmd->add_option("--driver", o->driver, "path of the driver library");
    cmd->callback([o, &status] { status = guarded("demo", [&] { return runDemo(*o); }); });
}

}  // namespace vdl::cli
