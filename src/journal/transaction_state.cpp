/*
 * Holds the single transaction of the process and the lookups and teardown steps built on it.
 * Entries are found by handle, full name or file id, and the pointers returned lead into the
 * entries vector, so they hold only until that list grows or is cleared. A transaction runs as
 * long as the journal handle is not negative. closeEverything ends it, while the flush policy and
 * the hooks stay set for the next one.
 */
#include "journal/transaction_state.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "common/open_handles.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/error.h"
#include "vdl/runtime.h"

namespace vdl::journal {

namespace detail {

namespace {

// Compares byte by byte after the lengths agree. The casts are needed because tolower is undefined
// for negative char values, which bytes above 127 can be.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// VDL_JOURNAL_FLUSH=write selects a log flush before every logged write
// (for comparing the two; see docs/transactions.md).
FlushPolicy policyFromEnvironment() {
    const char* chosen = std::getenv("VDL_JOURNAL_FLUSH");
    // Only the exact text "write" selects EachWrite; an unset variable or another spelling such as
    // "WRITE" gives EachOperation.
    if (chosen != nullptr && std::strcmp(chosen, "write") == 0) return FlushPolicy::EachWrite;
    return FlushPolicy::EachOperation;
}

Transaction& txn() {
    static Transaction t;
    return t;
}

LogEntry* entryOfHandle(int handle) {
    if (handle < 0) return nullptr;
    const std::string opened = datafile::registeredName(handle);
    if (opened.empty()) return nullptr;
    for (LogEntry& e : txn().entries)
        if (e.fileHandle == handle && e.openedName == opened) return &e;
    return nullptr;
}

LogEntry* entryOfName(const std::string& fullName) {
    for (LogEntry& e : txn().entries)
        if (e.fullName == fullName) return &e;
    return nullptr;
}

LogEntry* entryOfId(uint16_t fileId) {
    for (LogEntry& e : txn().entries)
        if (e.fileId == fileId) return &e;
    return nullptr;
}

// A data file finds itself through its own id; another file goes one step up by parentId. Null
// when the parent has no entry or is not a data file itself.
LogEntry* dataEntryOf(const LogEntry& entry) {
    if (entry.isData()) return entryOfId(entry.fileId);
    LogEntry* data = entryOfId(entry.parentId);
    return data != nullptr && data->isData() ? data : nullptr;
}

// Ids 1, 2 and 7 give 8; gaps are not refilled. An empty list gives 1, which keeps 0 free as the
// parentId mark of data files. 0 is returned once 65535 is taken and means that no id is left.
uint16_t nextFileId() {
    uint16_t highest = 0;
    for (const LogEntry& e : txn().entries) highest = std::max(highest, e.fileId);
    return highest == UINT16_MAX ? 0 : static_cast<uint16_t>(highest + 1);
}

int registeredHandleOf(const std::string& fullName, bool anyCase) {
    int loose = -1;
    for (const auto& [handle, opened] : datafile::registeredEntries()) {
        const std::string full = platform::fullPath(opened);
        if (full == fullName) return handle;
        // Only the first loose match is kept, and the search goes on, since an exact match later
        // in the registry still wins.
        if (anyCase && loose < 0 && sameIgnoringCase(full, fullName)) loose = handle;
    }
    return loose;
}

int targetHandle(LogEntry& entry) {
    if (entry.fileHandle >= 0 && datafile::registeredName(entry.fileHandle) == entry.openedName)
        return entry.fileHandle;
    // The file was closed since its entry was made (its handle number may
    // now belong to another file): it is reached again by its full name,
    // through the handle it was opened again with, else opened here.
    if (entry.openedHere && entry.fileHandle >= 0) datafile::closeHandle(entry.fileHandle);
    // Ownership ends here: a handle found in the registry belongs to whoever opened it, and
    // closeEverything must not close it.
    entry.openedHere = false;
    if (const int again = registeredHandleOf(entry.fullName, false); again >= 0) {
        entry.fileHandle = again;
        entry.openedName = datafile::registeredName(again);
        return again;
    }
    int crt = 0;
    int h = datafile::openHandle(entry.fullName, platform::kOpenReadWrite | platform::kOpenBinary, platform::kDenyNone,
                                 &crt);
    if (h < 0) return -1;
    entry.fileHandle = h;
    entry.openedName = entry.fullName;
    entry.openedHere = true;
    return h;
}

int32_t report(const std::string& text) {
    try {
        Vdl$rterr(VDL_E_JOURNAL, text.c_str());
    } catch (const Error&) {
        // Recorded by the runtime; the caller answers 48 instead of leaving
        // its operation half-way through a throw.
    }
    return VDL_E_JOURNAL;
}

int syncDirectories(const std::vector<std::string>& names) {
    std::vector<std::string> done;
    int result = 0;
    for (const std::string& name : names) {
        const std::string native = platform::nativePath(name);
        const size_t slash = native.find_last_of('/');
        const std::string directory = slash == std::string::npos ? "." : native.substr(0, slash);
        // "data/a.log" and "data/b.log" share one sync; a failed one does not keep the remaining
        // directories from being synced.
        if (std::find(done.begin(), done.end(), directory) != done.end()) continue;
        done.push_back(directory);
        if (int error = platform::syncDirectoryOf(name)) result = error;
    }
    return result;
}

void announceRewritten(const std::vector<int>& handles) {
    if (txn().hooks.rewritten != nullptr && !handles.empty()) txn().hooks.rewritten(handles);
}

std::vector<int> targetHandles() {
    std::vector<int> handles;
    for (const LogEntry& e : txn().entries)
        if (e.fileHandle >= 0) handles.push_back(e.fileHandle);
    return handles;
}

void dropHeld() {
    Transaction& t = txn();
    t.heldOperations = 0;
    t.broken = false;
    for (LogEntry& e : t.entries) {
        e.pendingLog.clear();
        // The ranges noted as logged may rest on the entries just cleared; keeping them would let
        // a later write go without a before-image.
        e.forgetLogged();
        if (e.fileHandle >= 0) platform::held::stop(e.fileHandle);
    }
}

void forgetLogged() {
    for (LogEntry& e : txn().entries) e.forgetLogged();
}

void closeEverything() {
    Transaction& t = txn();
    // Comes first, because it needs the file handles that the loop below closes.
    dropHeld();
    for (LogEntry& e : t.entries) {
        if (e.openedHere && e.fileHandle >= 0) datafile::closeHandle(e.fileHandle);
        // Key and memo files share the log of their data file, so it is closed once, through the
        // data entry.
        if (e.isData() && e.logHandle >= 0) datafile::closeHandle(e.logHandle);
    }
    t.entries.clear();
    if (t.journal >= 0) platform::closeHandle(t.journal);
    t.journal = -1;
    t.journalSize = 0;
    t.pendingJournal.clear();
    t.journalDirectoryPending = false;
}

}  // namespace detail

void setFlushPolicy(FlushPolicy policy) {
    // Takes effect at once, even while a transaction runs.
    detail::txn().policy = policy;
    detail::txn().policyChosen = true;
}
FlushPolicy flushPolicy() { return detail::txn().policy; }
bool running() { return detail::txn().journal >= 0; }
void setHooks(const Hooks& hooks) { detail::txn().hooks = hooks; }

}  // namespace vdl::journal
