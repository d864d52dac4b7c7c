// `vdl pack TABLE`: removes the deleted records for good (the data file and
// the memo file are written anew, the keys rebuilt) and says how many went.
#include <algorithm>
#include <memory>
#include <optional>

#include <fmt/core.h>

#include "commands.h"
#include "open_table.h"
#include "progress.h"
#include "vdl/runtime.h"

namespace vdl::cli {

namespace {

constexpr uint32_t kPackProgress = 0xA240;
constexpr uint32_t kBuildProgress = 0xA241;
// The driver's properties a program defers a long operation with and reads
// its progress by, as decimal numbers.
constexpr const char* kDeferProperty = "29446";     // 0x7306: defer the next long operation
constexpr const char* kProgressProperty = "29447";  // 0x7307: percent of a deferred run
constexpr const char* kEveryPercent = "100";         // report as often as the driver does

struct PackOptions {
    std::string table, owner, driver;
    bool quiet = false;
};

// The bar follows the driver's progress events: the copy of the records,
// then the rebuild of each key, each counted in percent.
struct PackProgress {
    fileObject* file = nullptr;
    std::optional<Progress> bar;
    uint32_t phase = 0;
    bool shown = true;
};

int32_t onEvent(uint32_t event, int32_t, void* context) {
    auto* p = static_cast<PackProgress*>(context);
    if (event != kPackProgress && event != kBuildProgress) return 0;
    const CallResult r = call(p->file, FILE_GETPROP, nullptr, {0}, {kProgressProperty});
    if (r.error != 0 || !r.text) return 0;
    uint64_t percent = 0;
    for (char c : *r.text) {
        if (c < '0' || c > '9') break;
        percent = std::min<uint64_t>(percent * 10 + static_cast<uint64_t>(c - '0'), 100);
    }
    if (p->phase != event) {
        if (p->bar) p->bar->finish();
        p->bar.emplace(event == kPackProgress ? "packing" : "rebuilding keys", 100, p->shown);
        p->phase = event;
    }
    p->bar->update(percent);
    return 0;
}

int runPack(const PackOptions& o) {
    const TableLayout before = readLayout(o.table, o.owner);
    TableSession session(o.driver);
    session.declare(schemaOf(before, o.owner), before.dataFile, false);
    // The pack opens the table itself, with others kept from writing, and
    // closes it when it is done. It runs deferred, as a program with an
    // event loop runs it (the deferral property, then the posted message
    // run from the loop), so that its progress events feed the bar.
    const CallResult deferred = call(session.file(), FILE_SETPROP, nullptr, {0}, {kEveryPercent, kDeferProperty});
    if (deferred.error != 0)
        throw DriverError(fmt::format("FILE_SETPROP (defer): {}", errorText(deferred.error)), deferred.error);
    session.run(FILE_PACK);
    PackProgress progress{session.file(), std::nullopt, 0, !o.quiet};
    Vdl$SetEventCallback(&onEvent, &progress);
    Vdl$RunPostedMessages();
    const int32_t error = Vdl$ERRORCODE();
    Vdl$SetEventCallback(nullptr, nullptr);
    if (progress.bar) progress.bar->finish();
    if (error != 0) {
        fmt::print(stderr, "vdl pack: {}: the pack failed: {}\n", before.dataFile, errorText(error));
        return 1;
    }
    const TableLayout after = readLayout(o.table, o.owner);
    const uint64_t removed =
        before.header.recordCount > after.header.recordCount ? before.header.recordCount - after.header.recordCount : 0;
    if (!o.quiet)
        fmt::print("packed {}: removed {} deleted record{}, {} record{} kept\n", before.dataFile, removed,
               removed == 1 ? "" : "s", after.header.recordCount, after.header.recordCount == 1 ? "" : "s");
    return 0;
}

}  // namespace

void addPackCommand(CLI::App& app, int& status) {
    auto o = std::make_shared<PackOptions>();
    auto* cmd = app.add_subcommand("pack", "remove deleted records for good and rebuild the keys");
    cmd->add_option("TABLE", o->table, "the table's data file")->required();
    cmd->add_flag("--quiet,-q", o->quiet, "print no progress bar nor summary; errors still show");
    cmd->add_option("--owner", o->owner, "the table's owner string");
    cmd->add_option("--driver", o->driver, "path of the driver library");
    cmd->callback([o, &status] { status = guarded("pack", [&] { return runPack(*o); }); });
}

}  // namespace vdl::cli
