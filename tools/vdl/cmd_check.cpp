// `vdl check TABLE`: reports every inconsistency of the table's files.
// Exit status 0 clean, 1 damaged (or unreadable), 2 usage.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "commands.h"
#include "table_check.h"

namespace vdl::cli {

namespace {

struct CheckOptions {
    std::string table, owner, driver;
    bool quiet = false;
    double timeout = 5.0;
};

constexpr size_t kListedPerKind = 10;

// A finding with its numbers left out: what tells one kind from another.
std::string kindOf(const CheckFinding& f) {
    std::string kind = f.damage ? "" : "note: ";
    for (char c : f.where + ": " + f.text) {
        bool digit = c >= '0' && c <= '9';
        if (!digit) kind += c;
        else if (kind.empty() || kind.back() != '#') kind += '#';
    }
    return kind;
}

int runCheck(const CheckOptions& o) {
    CheckReport report;
    try {
        report = checkTable(o.table, o.owner, o.driver, o.timeout);
    } catch (const std::exception& e) {
        if (!o.quiet) fmt::print(stderr, "vdl check: {}\n", e.what());
        return 1;
    }
    if (o.quiet) return report.damaged() ? 1 : 0;
    if (report.headerRead && !report.headerLocked) fmt::print("note: the header lock could not be had; another process may be writing\n");
    size_t problems = 0;
    // Findings of one kind (the same text but for its numbers) are listed
    // up to kListedPerKind times, the rest counted at the end.
    std::map<std::string, size_t> seen;
    struct More {
        std::string kind, example;  // the first finding left out
        size_t count = 0;
    };
    std::vector<More> more;
    for (const CheckFinding& f : report.findings) {
        problems += f.damage;
        std::string kind = kindOf(f);
        std::string line = fmt::format("{}{}: {}", f.damage ? "" : "note: ", f.where, f.text);
        size_t n = ++seen[kind];
        if (n <= kListedPerKind) {
            fmt::print("{}\n", line);
            continue;
        }
        if (n == kListedPerKind + 1) more.push_back({kind, line, 0});
        for (More& m : more)
            if (m.kind == kind) ++m.count;
    }
    for (const More& m : more) fmt::print("... and {} more like {}\n", m.count, m.example);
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
    cmd->add_option("--timeout", o->timeout, "seconds to wait for the header lock a writer holds")->capture_default_str();
    cmd->add_option("--driver", o->driver, "path of the driver library (check opens the table through it at the end)");
    cmd->callback([o, &status] { status = runCheck(*o); });
}

}  // namespace vdl::cli
