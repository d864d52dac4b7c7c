// `vdl check TABLE`: reports every inconsistency of the table's files.
// Exit status 0 clean, 1 damaged (or unreadable), 2 usage.
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "table_check.h"

namespace vdl::cli {

namespace {

struct CheckOptions {
    std::string table, owner, driver;
    bool quiet = false;
};

int runCheck(const CheckOptions& o) {
    CheckReport report;
    try {
        report = checkTable(o.table, o.owner, o.driver);
    } catch (const std::exception& e) {
        if (!o.quiet) fmt::print(stderr, "vdl check: {}\n", e.what());
        return 1;
    }
    if (o.quiet) return report.damaged() ? 1 : 0;
    if (report.headerRead && !report.headerLocked) fmt::print("note: the header lock could not be had; another process may be writing\n");
    size_t problems = 0;
    for (const CheckFinding& f : report.findings) {
        fmt::print("{}{}: {}\n", f.damage ? "" : "note: ", f.where, f.text);
        problems += f.damage;
    }
    if (problems == 0) {
        fmt::print("{}: no problems found\n", o.table);
        return 0;
    }
    fmt::print("{}: {} problem{} found\n", o.table, problems, problems == 1 ? "" : "s");
    return 1;
}

}  // namespace

void addCheckCommand(CLI::App& app, int& status) {
    auto o = std::make_shared<CheckOptions>();
    auto* cmd = app.add_subcommand("check", "check a table's data, key and memo files (never writes)");
    cmd->add_option("TABLE", o->table, "the table's data file")->required();
    cmd->add_option("--owner", o->owner, "the table's owner string");
    cmd->add_flag("--quiet,-q", o->quiet, "print nothing; answer by exit status only");
    cmd->add_option("--driver", o->driver, "path of the driver library (check opens the table through it at the end)");
    cmd->callback([o, &status] { status = runCheck(*o); });
}

}  // namespace vdl::cli
