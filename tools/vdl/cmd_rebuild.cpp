// `vdl rebuild TABLE [--key NAME]`: builds the table's keys and indexes
// afresh from its data file, all of them or the one named, and lists the
// records of unique keys that hold equal values. The key files need not
// exist or be sound: the driver opens the data file alone and writes each
// key file anew. Exit status 0 done, 1 a failure or duplicates in a unique
// key, 2 usage.
//
// The builds run deferred, as a program with an event loop runs them (the
// deferral property, then the posted message run from the loop), so that
// the driver's progress events feed the progress bar (drawn on a terminal
// only) with the percentage the progress property answers. A build's own answer does not say whether each key was
// built, so afterwards every key file must be a new file and the table
// must open with its keys.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <fmt/core.h>

#include "commands.h"
#include "open_table.h"
#include "progress.h"
#include "table_files.h"
#include "table_session.h"
#include "vdl/runtime.h"

namespace vdl::cli {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kProgressEvent = 0xA241;

struct RebuildOptions {
    std::string table, key, owner, driver;
    bool quiet = false;
};

// One key file to be written and what was there before.
struct Target {
    std::string name;  // the key's name
    std::string file;
    bool unique = false;
    std::optional<std::pair<dev_t, ino_t>> before;
};

std::optional<std::pair<dev_t, ino_t>> identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

// The driver's properties a program defers a long operation with and reads
// its progress by, as decimal numbers.
constexpr const char* kDeferProperty = "29446";     // 0x7306: defer the next long operation
constexpr const char* kProgressProperty = "29447";  // 0x7307: percent of a deferred run
constexpr const char* kEveryPercent = "100";         // report as often as the driver does

// The progress bar over every key to be built: the driver reports each
// key's reading from 1 to 100 percent.
struct ProgressFeed {
    fileObject* file = nullptr;
    Progress* bar = nullptr;
    uint64_t keysDone = 0;
    uint64_t last = 0;
};

int32_t onEvent(uint32_t event, int32_t, void* context) {
    auto* feed = static_cast<ProgressFeed*>(context);
    if (event != kProgressEvent) return 0;
    const CallResult r = call(feed->file, FILE_GETPROP, nullptr, {0}, {kProgressProperty});
    if (r.error != 0 || !r.text) return 0;
    uint64_t percent = 0;
    for (char c : *r.text) {
        if (c < '0' || c > '9') break;
        percent = std::min<uint64_t>(percent * 10 + static_cast<uint64_t>(c - '0'), 100);
    }
    if (percent < feed->last) ++feed->keysDone;  // the next key's reading began
    feed->last = percent;
    feed->bar->update(feed->keysDone * 100 + percent);
    return 0;
}

// Runs one build the way a program with an event loop does: asked to be
// deferred, posted, then carried out from the loop.
void runDeferred(TableSession& session, uint32_t code, VdlKeyDecl* key) {
    CallResult deferred = call(session.file(), FILE_SETPROP, nullptr, {0}, {kEveryPercent, kDeferProperty});
    if (deferred.error != 0)
        throw DriverError(fmt::format("FILE_SETPROP (defer): {}", errorText(deferred.error)), deferred.error);
    CallResult posted = call(session.file(), code, key);
    if (posted.error != 0)
        throw DriverError(fmt::format("{}: {}", operationName(code), errorText(posted.error)), posted.error);
    Vdl$RunPostedMessages();
    const int32_t error = Vdl$ERRORCODE();
    if (error != 0) throw DriverError(fmt::format("{}: {}", operationName(code), errorText(error)), error);
}

std::string reportName(const std::string& dataFile) {
    fs::path p(dataFile);
    p.replace_extension(".BLD");
    return p.string();
}

std::optional<fs::file_time_type> writeTime(const std::string& path) {
    std::error_code ec;
    const auto t = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return t;
}

bool sameFileName(const std::string& a, const std::string& b) {
    const std::string x = fs::path(a).filename().string();
    const std::string y = fs::path(b).filename().string();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(x[i])) != std::toupper(static_cast<unsigned char>(y[i]))) return false;
    return true;
}

// Prints the report's findings: for each key, the groups of records that
// hold one value. Answers the number of groups. The report lists each
// adjacent pair of equal entries as the earlier record (unless it was just
// listed) and the later one, followed by an empty line, so a piece of two
// records starts a value and a piece of one continues the last.
size_t printDuplicates(const std::string& report, const std::vector<Target>& targets) {
    std::ifstream in(report, std::ios::binary);
    if (!in) throw std::runtime_error(fmt::format("{}: the duplicates report cannot be read", report));
    struct Group {
        std::string key;
        std::vector<std::string> records;
    };
    std::vector<Group> groups;
    std::string key;
    std::vector<std::string> piece;
    bool nameNext = false;
    for (std::string line; std::getline(in, line);) {
        if (nameNext) {
            key = line;
            for (const Target& t : targets)
                if (sameFileName(t.file, line)) key = fmt::format("{} ({})", t.name, t.file);
            nameNext = false;
        } else if (line == "Duplicate record numbers for:") {
            nameNext = true;
        } else if (line.rfind("Record number: ", 0) == 0) {
            piece.push_back(line.substr(15));
        } else if (line.empty() && !piece.empty()) {
            if (piece.size() >= 2 || groups.empty() || groups.back().key != key)
                groups.push_back(Group{key, piece});
            else
                groups.back().records.push_back(piece.front());
            piece.clear();
        }
    }
    for (const Group& g : groups) {
        std::string list;
        for (const std::string& r : g.records) list += (list.empty() ? "" : ", ") + r;
        fmt::print("key {}: records {} hold the same value\n", g.key, list);
    }
    return groups.size();
}

int runRebuild(const RebuildOptions& o) {
    TableLayout layout = readLayout(o.table, o.owner);
    TableSchema schema = schemaOf(layout, o.owner);
    TableSession session(o.driver);
    session.declare(schema, layout.dataFile, false);

    // What is built: one key, or every key (one build) and every index that
    // has components (one build each).
    struct Build {
        uint32_t code;
        VdlKeyDecl* key;
        size_t files;
    };
    std::vector<Build> builds;
    std::vector<Target> targets;
    uint32_t number = 0;
    std::vector<Target> all;
    for (const KeyDef& k : schema.keys) {
        number = k.number != 0 ? k.number : number + 1;
        const std::string file = keyFileName(layout.dataFile, number, k.index);
        all.push_back(Target{k.name, file, k.unique && !k.index, identity(file)});
    }
    if (!o.key.empty()) {
        const size_t i = keyIndexOf(schema, o.key);
        builds.push_back(Build{FILE_BUILDKEY, session.key(i), 1});
        targets.push_back(all[i]);
    } else {
        size_t keys = 0;
        for (size_t i = 0; i < schema.keys.size(); ++i)
            if (!schema.keys[i].index) {
                targets.push_back(all[i]);
                ++keys;
            }
        if (keys > 0) builds.push_back(Build{FILE_BUILD, nullptr, keys});
        for (size_t i = 0; i < schema.keys.size(); ++i)
            if (schema.keys[i].index && !schema.keys[i].components.empty()) {
                builds.push_back(Build{FILE_BUILDKEY, session.key(i), 1});
                targets.push_back(all[i]);
            }
    }
    if (targets.empty()) {
        fmt::print("{}: the table has no keys to rebuild\n", o.table);
        return 0;
    }

    const std::string report = reportName(layout.dataFile);
    const std::optional<fs::file_time_type> reportBefore = writeTime(report);
    {
        Progress bar("rebuilding keys", 100 * targets.size(), !o.quiet);
        ProgressFeed feed{session.file(), &bar, 0, 0};
        Vdl$SetEventCallback(&onEvent, &feed);
        try {
            for (const Build& b : builds) {
                runDeferred(session, b.code, b.key);
                feed.keysDone += b.files;
                feed.last = 0;
            }
        } catch (...) {
            Vdl$SetEventCallback(nullptr, nullptr);
            throw;
        }
        Vdl$SetEventCallback(nullptr, nullptr);
    }

    // Every key file must be new, and the table must open with them.
    for (const Target& t : targets) {
        const auto now = identity(t.file);
        if (!now) throw std::runtime_error(fmt::format("{}: the key file of {} was not written", t.file, t.name));
        if (t.before && *t.before == *now)
            throw std::runtime_error(fmt::format("{}: the key file of {} was not rebuilt", t.file, t.name));
    }
    session.open(kOpenReadAlone);
    session.close();

    size_t duplicates = 0;
    const std::optional<fs::file_time_type> reportAfter = writeTime(report);
    if (reportAfter && (!reportBefore || *reportBefore != *reportAfter)) duplicates = printDuplicates(report, targets);
    if (!o.quiet) fmt::print("{}: rebuilt {} key{}\n", o.table, targets.size(), targets.size() == 1 ? "" : "s");
    if (duplicates > 0) {
        fmt::print("{}: unique keys hold {} duplicated value{} (listed in {})\n", o.table, duplicates,
                   duplicates == 1 ? "" : "s", report);
        return 1;
    }
    return 0;
}

}  // namespace

void addRebuildCommand(CLI::App& app, int& status) {
    auto o = std::make_shared<RebuildOptions>();
    auto* cmd = app.add_subcommand("rebuild", "build a table's keys and indexes afresh from its data file");
    cmd->add_option("TABLE", o->table, "the table's data file")->required();
    cmd->add_option("--key", o->key, "rebuild only this key or index (by name)");
    cmd->add_flag("--quiet,-q", o->quiet, "print no progress bar nor summary; duplicates and errors still show");
    cmd->add_option("--owner", o->owner, "the table's owner string");
    cmd->add_option("--driver", o->driver, "path of the driver library");
    cmd->callback([o, &status] { status = guarded("rebuild", [&] { return runRebuild(*o); }); });
}

}  // namespace vdl::cli
