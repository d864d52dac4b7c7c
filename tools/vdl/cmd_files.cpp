// `vdl copy`, `vdl rename`, `vdl remove` and `vdl empty`: a table as a
// whole, through the driver's whole-table operations, with a declaration
// built from the table's stored layout. The driver itself neither refuses
// to write over another table's files nor tells which of several files
// failed, so vdl looks before (what exists at the target) and after (which
// files are where) and says so.
#include <filesystem>
#include <fstream>
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "common/open_handles.h"
#include "keys/key_file_name.h"
#include "keys/key_header.h"
#include "open_table.h"
#include "table_files.h"
#include "table_session.h"
#include "vdl/runtime.h"

namespace vdl::cli {

namespace {

namespace fs = std::filesystem;

// Read only, every other open kept out: the probe below writes nothing.
constexpr intptr_t kOpenReadDenyAll = 0x10;

struct FilesOptions {
    std::string table, target, owner, driver;
    bool replace = false, quiet = false;
};

// One file of a table: where it is, and for copy and rename where it goes.
struct TableFile {
    std::string source;
    std::string target;
    std::string extension;  // ".MEM", ".K01", ...; empty for the data file
    bool existed = false;   // the source was there before the operation
};

// The files the driver handles for the table, in its order: the data file,
// the memo file when the table has a memo, then the file of every stored key
// at its number (temporary keys have none).
std::vector<TableFile> ownFiles(const TableLayout& layout, const TableSchema& schema) {
    std::vector<TableFile> files{{layout.dataFile, {}, {}, false}};
    if (schema.memo) files.push_back({memoFileName(layout.dataFile), {}, ".MEM", false});
    for (const StoredKey& k : layout.keys)
        files.push_back({k.file, {}, keys::keyFileExtension(k.number, k.index).data(), false});
    for (TableFile& f : files) f.existed = fileExists(f.source);
    return files;
}

bool present(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// A name as the runtime completes it for the driver (flag 0: the extension
// is added to a name without one; 1: it replaces the name's own).
std::string driverName(const std::string& name, const std::string& extension, int32_t flag) {
    char out[datafile::kRegistryNameSize + 1] = {};
    if (_drv_ChkName(name.c_str(), extension.c_str(), flag, out, sizeof out) != 0)
        throw std::runtime_error(fmt::format("{}: not a name the driver takes (empty, or longer than {} characters)",
                                             quotedText(name), datafile::kRegistryNameSize - 1));
    return out;
}

// Where each file goes: into a directory under its own name, or named from
// the target with the file's extension, as the driver names them.
void planTargets(std::vector<TableFile>& files, const std::string& target) {
    std::error_code ec;
    if (fs::is_directory(target, ec)) {
        for (TableFile& f : files) f.target = (fs::path(target) / fs::path(f.source).filename()).string();
        return;
    }
    std::string data = driverName(target, ".DAT", 0);
    for (TableFile& f : files) f.target = f.extension.empty() ? data : driverName(data, f.extension, 1);
}

// What copy and rename refuse before they touch anything: a target that is
// one of the table's own files. Answers the target files that exist already
// (which, without --replace, are refused too).
std::vector<std::string> targetsInTheWay(const std::vector<TableFile>& files, const char* command) {
    std::vector<fs::path> own;
    for (const TableFile& f : files) {
        std::error_code ec;
        own.push_back(fs::weakly_canonical(f.source, ec));
    }
    for (const TableFile& f : files) {
        std::error_code ec;
        fs::path target = fs::weakly_canonical(f.target, ec);
        for (size_t i = 0; i < files.size(); ++i) {
            std::error_code same;
            if (target == own[i] || (fs::equivalent(f.target, files[i].source, same) && !same))
                throw std::runtime_error(fmt::format("the {} would put {} at {}, which is a file of the table itself",
                                                     command, f.source, f.target));
        }
    }
    std::vector<std::string> existing;
    for (const TableFile& f : files)
        if (present(f.target)) existing.push_back(f.target);
    return existing;
}

// Outcome of deleting a table's files.
struct Removal {
    std::vector<std::string> deleted, missing, left;
    std::string failure;  // why the first of `left` is still there
};

// FILE_REMOVE on the table's own files. The driver stops at the first file
// it cannot delete; when that file was missing already the table's other
// files go all the same (deleted here, by the names the driver uses), since
// nothing names them once the data file is gone.
Removal removeFiles(TableSession& session, const std::vector<TableFile>& files) {
    CallResult r = call(session.file(), FILE_REMOVE);
    Removal out;
    bool anyMissing = false;
    for (const TableFile& f : files) anyMissing |= !f.existed;
    bool finish = r.error == VDL_E_NO_FILE && anyMissing;
    for (const TableFile& f : files) {
        if (!f.existed) {
            out.missing.push_back(f.source);
            continue;
        }
        if (present(f.source) && finish) {
            std::error_code ec;
            fs::remove(f.source, ec);
            if (ec && out.failure.empty()) out.failure = fmt::format("{}: {}", f.source, ec.message());
        }
        if (present(f.source))
            out.left.push_back(f.source);
        else
            out.deleted.push_back(f.source);
    }
    if (out.failure.empty() && ((r.error != 0 && !finish) || !out.left.empty()))
        out.failure = fmt::format("{}: {}", out.left.empty() ? files.front().source : out.left.front(),
                                  r.error != 0 ? errorText(r.error) : "still there");
    return out;
}

// Access denied (13) answers both an open that another process's sharing
// keeps out and a file the user may not read; the files themselves tell
// which.
bool inUse(int32_t error, const std::vector<TableFile>& files) {
    if (error == VDL_E_LOCKED) return true;
    if (error != 13) return false;
    for (const TableFile& f : files)
        if (f.existed && !std::ifstream(f.source, std::ios::binary)) return false;
    return true;
}

// Opens and closes the table with others kept out, so that a table another
// process has open is refused before any file moves. A table that does not
// open for other reasons (a damaged or missing key file) is still handled:
// the operations work on files, not on an open table.
void refuseWhenInUse(TableSession& session, const std::vector<TableFile>& files) {
    CallResult r = call(session.file(), FILE_OPEN, nullptr, {kOpenReadDenyAll});
    if (r.error == 0) {
        session.run(FILE_CLOSE);
        return;
    }
    if (inUse(r.error, files))
        throw std::runtime_error(
            fmt::format("{} is open in another process ({}); nothing was changed", files.front().source, r.error));
}

// For a copy: the table held open, read only, with writers kept out while
// its files are copied, so that the copy is one state of the table. Readers
// may stay. Nothing is held for a table that does not open for other
// reasons; its files are copied as they are.
std::unique_ptr<TableSession> holdAgainstWriters(const TableSchema& schema, const std::vector<TableFile>& files,
                                                 const std::string& driver) {
    const std::string& dataFile = files.front().source;
    auto hold = std::make_unique<TableSession>(driver);
    hold->declare(schema, dataFile, false);
    try {
        hold->open(kOpenReadAlone);
    } catch (const DriverError& e) {
        if (inUse(e.code, files))
            throw std::runtime_error(fmt::format(
                "{} is open in another process that may write to it ({}); nothing was changed", dataFile, e.code));
        return nullptr;
    }
    return hold;
}

struct StoredTable {
    TableLayout layout;
    TableSchema schema;
    std::unique_ptr<TableSession> session;  // declared and bound, closed
};

StoredTable declared(const std::string& table, const std::string& owner, const std::string& driver) {
    StoredTable t;
    t.layout = readLayout(table, owner);
    t.schema = schemaOf(t.layout, owner);
    t.session = std::make_unique<TableSession>(driver);
    t.session->declare(t.schema, t.layout.dataFile, false);
    return t;
}

// --replace: the table at the target goes first (through the driver when
// its data file reads as a table), then whatever else of the target names
// is still there. Answers the files deleted.
std::vector<std::string> clearTargets(const std::vector<TableFile>& files, const FilesOptions& o) {
    std::vector<std::string> deleted;
    const std::string& data = files.front().target;
    if (fileExists(data)) {
        try {
            StoredTable old = declared(data, o.owner, o.driver);
            std::vector<TableFile> oldFiles = ownFiles(old.layout, old.schema);
            refuseWhenInUse(*old.session, oldFiles);
            Removal r = removeFiles(*old.session, oldFiles);
            deleted = r.deleted;
        } catch (const TableError&) {
            // Not a table vdl can read: its files are deleted by name below.
        } catch (const SchemaError&) {
        }
    }
    for (const TableFile& f : files) {
        if (!present(f.target)) continue;
        std::error_code ec;
        fs::remove(f.target, ec);
        if (ec)
            throw std::runtime_error(
                fmt::format("{} cannot be deleted to make room: {}{}", f.target, ec.message(),
                            deleted.empty() ? "" : fmt::format(" (deleted before it: {})", joined(deleted))));
        deleted.push_back(f.target);
    }
    return deleted;
}

int runCopyOrRename(const FilesOptions& o, bool rename) {
    const char* command = rename ? "rename" : "copy";
    const char* done = rename ? "moved" : "copied";
    StoredTable t = declared(o.table, o.owner, o.driver);
    std::vector<TableFile> files = ownFiles(t.layout, t.schema);
    for (const TableFile& f : files)
        if (!f.existed)
            throw std::runtime_error(
                fmt::format("{} is missing, so the {} would be incomplete; nothing was changed (vdl check tells more)",
                            f.source, rename ? "renamed table" : "copy"));
    planTargets(files, o.target);
    std::vector<std::string> existing = targetsInTheWay(files, command);
    if (!existing.empty() && !o.replace)
        throw std::runtime_error(
            fmt::format("{} exist{} already; the {} would write over {} (--replace to remove {} first)",
                        joined(existing), existing.size() == 1 ? "s" : "", command,
                        existing.size() == 1 ? "it" : "them", existing.size() == 1 ? "it" : "them"));
    std::unique_ptr<TableSession> hold;
    if (rename)
        refuseWhenInUse(*t.session, files);
    else
        hold = holdAgainstWriters(t.schema, files, o.driver);

    std::vector<uintmax_t> sizes;
    for (const TableFile& f : files) {
        std::error_code ec;
        sizes.push_back(fs::file_size(f.source, ec));
    }
    if (!existing.empty()) {
        std::vector<std::string> deleted = clearTargets(files, o);
        if (!deleted.empty()) fmt::print("deleted {}, which the {} replaces\n", joined(deleted), command);
    }

    CallResult r = call(t.session->file(), rename ? FILE_RENAME : FILE_COPY, nullptr, {}, {o.target});
    if (hold) hold->close();
    std::vector<std::string> moved, notMoved;
    for (size_t i = 0; i < files.size(); ++i) {
        const TableFile& f = files[i];
        std::error_code ec;
        bool ok = fileExists(f.target) && fs::file_size(f.target, ec) == sizes[i] && !ec;
        if (rename) ok = ok && !present(f.source);
        if (ok)
            moved.push_back(f.source + " -> " + f.target);
        else
            notMoved.push_back(rename ? fmt::format("{} (its place: {})", f.source, f.target) : f.source);
    }
    if (notMoved.empty()) {
        for (const std::string& m : moved) fmt::print("{} {}\n", done, m);
        if (r.error == 0) return 0;
        fmt::print(stderr, "vdl {}: every file is in place, but the driver answered {}\n", command, errorText(r.error));
        return 1;
    }
    std::string why = r.error != 0 ? errorText(r.error) : "a file did not arrive whole";
    if (moved.empty()) {
        fmt::print(stderr, "vdl {}: {} cannot be {} to {}: {}; no file was {}\n", command, files.front().source, done,
                   files.front().target, why, done);
        return 1;
    }
    fmt::print(stderr, "vdl {}: not every file was {} ({})\n", command, done, why);
    fmt::print(stderr, "vdl {}: {}: {}\n", command, done, joined(moved));
    if (rename) {
        fmt::print(stderr, "vdl {}: still at the old name: {}\n", command, joined(notMoved));
        fmt::print(stderr, "vdl {}: the table's files are now split between the two names\n", command);
    } else {
        fmt::print(stderr, "vdl {}: not copied (or not whole): {}\n", command, joined(notMoved));
        fmt::print(stderr, "vdl {}: the copy at {} is incomplete\n", command, files.front().target);
    }
    return 1;
}

int runRemove(const FilesOptions& o) {
    StoredTable t = declared(o.table, o.owner, o.driver);
    std::vector<TableFile> files = ownFiles(t.layout, t.schema);
    refuseWhenInUse(*t.session, files);
    Removal r = removeFiles(*t.session, files);
    if (r.failure.empty()) {
        if (!o.quiet) {
            for (const std::string& d : r.deleted) fmt::print("deleted {}\n", d);
            for (const std::string& m : r.missing) fmt::print("{} was missing already\n", m);
            for (const std::string& f : t.layout.strayKeyFiles)
                fmt::print("note: {} is left: no key of the table has it\n", f);
        }
        return 0;
    }
    fmt::print(stderr, "vdl remove: stopped at {}\n", r.failure);
    fmt::print(stderr, "vdl remove: deleted: {}\n", r.deleted.empty() ? "nothing" : joined(r.deleted));
    if (!r.missing.empty()) fmt::print(stderr, "vdl remove: missing already: {}\n", joined(r.missing));
    fmt::print(stderr, "vdl remove: still there: {}\n", joined(r.left));
    return 1;
}

// Which of the table's files an empty has reached, read from the files:
// the data file cut to its descriptors, the memo file to its 6-byte header,
// a key file to its header and an empty root.
std::string emptiedState(const std::vector<TableFile>& files, uint64_t dataOffset) {
    std::vector<std::string> emptied, pending;
    for (const TableFile& f : files) {
        std::error_code ec;
        uintmax_t size = fs::file_size(f.source, ec);
        bool empty = false;
        if (ec) {
        } else if (f.extension.empty()) {
            empty = size == dataOffset;
        } else if (f.extension == ".MEM") {
            empty = size == 6;
        } else if (size == 2 * keys::kBlockSize) {
            std::vector<uint8_t> bytes = readWholeFile(f.source);
            empty = keys::decodeKeyHeader(bytes.data()).entryCount == 0;
        }
        (empty ? emptied : pending).push_back(f.source);
    }
    return fmt::format("emptied: {}; not emptied: {}", emptied.empty() ? "none" : joined(emptied),
                       pending.empty() ? "none" : joined(pending));
}

int runEmpty(const FilesOptions& o) {
    StoredTable t = declared(o.table, o.owner, o.driver);
    std::vector<TableFile> files = ownFiles(t.layout, t.schema);
    CallResult opened = call(t.session->file(), FILE_OPEN, nullptr, {kOpenWriteAlone});
    if (inUse(opened.error, files))
        throw std::runtime_error(
            fmt::format("{} is open in another process ({}); nothing was changed", t.layout.dataFile, opened.error));
    if (opened.error != 0)
        throw DriverError(
            fmt::format("{} cannot be opened: {}; nothing was changed", t.layout.dataFile, errorText(opened.error)),
            opened.error);
    uint64_t records = static_cast<uint32_t>(t.session->run(FILE_RECORDSf).value);
    CallResult r = call(t.session->file(), FILE_EMPTY);
    CallResult closed = call(t.session->file(), FILE_CLOSE);
    if (r.error != 0 || closed.error != 0) {
        fmt::print(stderr, "vdl empty: {}: {}\n", t.layout.dataFile,
                   r.error != 0 ? fmt::format("FILE_EMPTY: {}", errorText(r.error))
                                : fmt::format("FILE_CLOSE: {}", errorText(closed.error)));
        fmt::print(stderr, "vdl empty: {}\n", emptiedState(files, t.layout.header.dataOffset));
        return 1;
    }
    fmt::print("emptied {} ({} record{} gone)", t.layout.dataFile, records, records == 1 ? "" : "s");
    std::vector<std::string> others;
    for (size_t i = 1; i < files.size(); ++i) others.push_back(files[i].source);
    if (!others.empty()) fmt::print(" and {}", joined(others));
    fmt::print("\n");
    return 0;
}

void commonOptions(CLI::App* cmd, FilesOptions& o) {
    cmd->add_option("--owner", o.owner, "the table's owner string");
    cmd->add_option("--driver", o.driver, "path of the driver library");
}

}  // namespace

void addFileCommands(CLI::App& app, int& status) {
    for (bool rename : {false, true}) {
        auto o = std::make_shared<FilesOptions>();
        auto* cmd = app.add_subcommand(rename ? "rename" : "copy",
                                       rename ? "move a table's files to a new name or into a directory"
                                              : "copy a table's files to a new name or into a directory");
        cmd->add_option("TABLE", o->table, "the table's data file")->required();
        cmd->add_option("TARGET", o->target,
                        "a new table name, or a directory that takes every file under its own name")
            ->required();
        cmd->add_flag("--replace", o->replace, "remove the table (or files) at the target first");
        commonOptions(cmd, *o);
        const char* name = rename ? "rename" : "copy";
        cmd->callback(
            [o, &status, rename, name] { status = guarded(name, [&] { return runCopyOrRename(*o, rename); }); });
    }

    auto rm = std::make_shared<FilesOptions>();
    auto* remove = app.add_subcommand("remove", "delete a table's data, memo and key files (asks nothing)");
    remove->add_option("TABLE", rm->table, "the table's data file")->required();
    remove->add_flag("--quiet,-q", rm->quiet, "print nothing when all went well");
    commonOptions(remove, *rm);
    remove->callback([rm, &status] { status = guarded("remove", [&] { return runRemove(*rm); }); });

    auto em = std::make_shared<FilesOptions>();
    auto* empty = app.add_subcommand("empty", "delete every record of a table, keeping its fields and keys");
    empty->add_option("TABLE", em->table, "the table's data file")->required();
    commonOptions(empty, *em);
    empty->callback([em, &status] { status = guarded("empty", [&] { return runEmpty(*em); }); });
}

}  // namespace vdl::cli
