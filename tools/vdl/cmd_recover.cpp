// `vdl recover TABLE`: undoes the transaction a process that died left in
// the table (its log beside the data file, its journal where that process
// kept it), clears the file lock and the record holds it left, then checks
// the table. Exit 0 when the table is consistent
// afterwards, 1 otherwise.
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/core.h>

#include "commands.h"
#include "left_transaction.h"
#include "open_table.h"
#include "table_check.h"
#include "table_files.h"

namespace vdl::cli {

namespace {

struct RecoverOptions {
    std::string table, owner, driver;
    bool quiet = false;
};

// Opens the table alone with recovery on, as a program does after a crash:
// the driver plays the log back, newest entry first, and deletes journal
// and logs before the open goes on.
void openWithRecovery(const TableLayout& layout, const std::string& owner, const std::string& driver) {
    TableSession session(driver);
    session.declare(schemaOf(layout, owner), layout.dataFile, false);
    CallResult sent = call(session.file(), FILE_SEND, nullptr, {}, {"RECOVER=1"});
    if (sent.error != 0) throw DriverError(fmt::format("FILE_SEND RECOVER: {}", errorText(sent.error)), sent.error);
    session.open(kOpenWriteAlone);
    session.close();
}

// Clears the lock bit and the held marks of processes that died, through
// the driver opened shared: the open itself clears a lock bit whose owner is
// gone, and a hold-armed read of a record held by no live process takes the
// mark off before the release gives the record back.
void clearLeftMarks(const TableLayout& layout, const std::string& owner, const std::string& driver,
                    const CheckReport& found, bool quiet) {
    TableSession session(driver);
    session.declare(schemaOf(layout, owner), layout.dataFile, false);
    session.open(kOpenWriteShared);
    for (uint32_t n : found.holdersGone) {
        call(session.file(), FILE_HOLDfi, nullptr, {0});
        call(session.file(), FILE_GETfl, nullptr, {static_cast<intptr_t>(n)});
        call(session.file(), FILE_RELEASE);
    }
    session.close();
    if (quiet) return;
    if (found.lockOwnerGone) fmt::print("{}: cleared the file lock of a process that is gone\n", layout.dataFile);
    if (!found.holdersGone.empty())
        fmt::print("{}: released {} record{} held by a process that is gone\n", layout.dataFile, found.holdersGone.size(),
                   found.holdersGone.size() == 1 ? "" : "s");
}

int runRecover(const RecoverOptions& o) {
    TableLayout layout = readLayout(o.table, o.owner);
    const std::string& data = layout.dataFile;
    const LeftTransaction before = findLeftTransaction(data);
    if (!before.found()) {
        if (!o.quiet) fmt::print("{}: no transaction left to recover\n", data);
    } else if (before.running) {
        fmt::print(stderr, "vdl recover: {}\n", leftTransactionText(before, o.table));
        return 1;
    }
    LeftTransaction left = before;
    const bool playBack = before.found() && !before.running && (before.unreadable || before.journalThere);
    if (playBack) {
        if (!o.quiet)
            fmt::print("{}: found {} with {} before-image{} of a transaction that did not end (journal {})\n", data,
                       before.logFile, before.entries, before.entries == 1 ? "" : "s",
                       before.journalFile.empty() ? "unreadable" : before.journalFile);
        openWithRecovery(layout, o.owner, o.driver);
        left = findLeftTransaction(data);
    }
    if (left.found() && !left.running && !left.unreadable && !left.journalThere) {
        // Commit deletes the journal before the logs, and a log is made
        // before the journal names it and a write is logged: a log without
        // its journal belongs to a transaction that was kept or that
        // changed nothing, so nothing is undone and the log only goes.
        std::error_code ec;
        std::filesystem::remove(left.logFile, ec);
        if (ec) throw std::runtime_error(fmt::format("cannot remove {}: {}", left.logFile, ec.message()));
        if (!o.quiet && !playBack)
            fmt::print("{}: removed {}, left without its journal {} (by a committed transaction, or one that ended "
                       "before its first write); nothing undone\n",
                       data, left.logFile, left.journalFile);
    } else if (left.found()) {
        fmt::print(stderr, "vdl recover: the recovery did not finish: {}\n", leftTransactionText(left, o.table));
        return 1;
    }
    if (playBack && !o.quiet)
        fmt::print("{}: undid the transaction: {} before-image{} played back, journal and log removed\n", data,
                   before.entries, before.entries == 1 ? "" : "s");

    // With the table's log gone, a journal vdl left that names the table
    // (or no file) has nothing more to undo here.
    if (const LeftJournal journal = findLeftJournal(data); journal.found()) {
        std::error_code ec;
        std::filesystem::remove(journal.file, ec);
        if (ec) throw std::runtime_error(fmt::format("cannot remove {}: {}", journal.file, ec.message()));
        if (!o.quiet)
            fmt::print("{}: removed {}, a journal with nothing left to undo (it listed {} file{})\n", data, journal.file,
                       journal.files, journal.files == 1 ? "" : "s");
    }

    CheckReport report = checkTable(data, o.owner, o.driver);
    if (report.lockOwnerGone || !report.holdersGone.empty()) {
        clearLeftMarks(layout, o.owner, o.driver, report, o.quiet);
        report = checkTable(data, o.owner, o.driver);
    }
    size_t problems = 0;
    for (const CheckFinding& f : report.findings) {
        problems += f.damage;
        fmt::print("{}{}: {}\n", f.damage ? "" : "note: ", f.where, f.text);
    }
    if (problems) {
        fmt::print("{}: {} problem{} found after recovery; see vdl check\n", data, problems, problems == 1 ? "" : "s");
        return 1;
    }
    if (!o.quiet) fmt::print("{}: no problems found\n", data);
    return 0;
}

}  // namespace

void addRecoverCommand(CLI::App& app, int& status) {
    auto o = std::make_shared<RecoverOptions>();
    auto* cmd = app.add_subcommand("recover", "undo the transaction a process that died left in a table, then check it");
    cmd->add_option("TABLE", o->table, "the table's data file")->required();
    cmd->add_option("--owner", o->owner, "the table's owner string");
    cmd->add_flag("--quiet,-q", o->quiet, "print only problems");
    cmd->add_option("--driver", o->driver, "path of the driver library");
    cmd->callback([o, &status] { status = guarded("recover", [&] { return runRecover(*o); }); });
}

}  // namespace vdl::cli
