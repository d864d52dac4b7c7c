// Beginning and committing a transaction.
//
// Commit order, so that a commit that answered 0 survives a power cut
// whole and one that did not leaves everything undoable:
//   1. what is still held goes out (its log first);
//   2. every file the transaction wrote is flushed;
//   3. the journal is deleted and its directory synced: from here on
//      recovery finds no journal and undoes nothing;
//   4. the logs are deleted and their directories synced. A log left by a
//      crash between 3 and 4 names a journal that is gone and is never
//      played back.
#include "common/open_handles.h"
#include "journal/journal_format.h"
#include "journal/journal_name.h"
#include "journal/transaction_state.h"
#include "platform/platform.h"
#include "vdl/codes.h"

namespace vdl::journal {

using namespace detail;

namespace {

constexpr uint32_t kJournalOpen =
    platform::kOpenCreate | platform::kOpenExclusive | platform::kOpenReadWrite | platform::kOpenBinary;

// Flushes one file of the transaction, found again by name when it was
// closed meanwhile. A file that no longer exists has nothing to flush.
int flushTarget(LogEntry& e) {
    if (e.fileHandle >= 0 && datafile::registeredName(e.fileHandle) == e.openedName)
        return platform::flushFile(e.fileHandle);
    if (const int again = registeredHandleOf(e.fullName, false); again >= 0) return platform::flushFile(again);
    if (!platform::fileExists(e.fullName)) return 0;
    int error = 0;
    const int h =
        platform::openShared(e.fullName, platform::kOpenRead | platform::kOpenBinary, platform::kDenyNone, &error);
    if (h < 0) return error;
    error = platform::flushFile(h);
    platform::closeHandle(h);
    return error;
}

// Makes the journal say nothing: an empty journal lists no file, so
// recovery plays nothing back.
bool emptyJournal(const std::string& name) {
    int error = 0;
    const int h =
        platform::openShared(name, platform::kOpenReadWrite | platform::kOpenBinary, platform::kDenyAll, &error);
    if (h < 0) return false;
    const bool done = platform::truncateFile(h, 0) == 0 && platform::flushFile(h) == 0;
    platform::closeHandle(h);
    return done;
}

// Cuts every log back to its start entry and flushes it: nothing is left
// to play back, whatever becomes of the journal.
bool emptyLogs() {
    bool done = true;
    for (LogEntry& e : txn().entries) {
        if (!e.isData() || e.logHandle < 0) continue;
        if (platform::truncateFile(e.logHandle, kStartEntrySize) != 0 || platform::flushFile(e.logHandle) != 0)
            done = false;
    }
    return done;
}

// A journal of this name that no transaction holds and that lists no file
// is what a process leaves when it dies between FILE_LOGOUT and its first
// write (or a commit that could only empty it): nothing to recover, so it
// goes. One that lists files stays for the recovery of those files.
bool removeEmptyJournal(const std::string& name) {
    int error = 0;
    const int h =
        platform::openShared(name, platform::kOpenReadWrite | platform::kOpenBinary, platform::kDenyAll, &error);
    if (h < 0) return false;  // held: its transaction is still running
    const bool empty = platform::fileSize(h, &error) == 0;
    platform::closeHandle(h);
    return empty && platform::removeFile(name) == 0 && platform::syncDirectoryOf(name) == 0;
}

}  // namespace

namespace detail {

int32_t finish(bool flushFirst) {
    Transaction& t = txn();
    if (flushFirst) {
        // Flushes below must reach the disk: nothing of these files stays held.
        for (LogEntry& e : t.entries)
            if (e.fileHandle >= 0) platform::held::stop(e.fileHandle);
        for (LogEntry& e : t.entries)
            if (flushTarget(e) != 0) return VDL_E_JOURNAL;
    }
    platform::closeHandle(t.journal);
    t.journal = -1;
    int32_t result = 0;
    if (platform::removeFile(t.journalName) != 0) {
        if (!emptyJournal(t.journalName)) {
            // Still able to undo everything: the transaction goes on.
            int error = 0;
            t.journal = platform::openShared(t.journalName, platform::kOpenReadWrite | platform::kOpenBinary,
                                             platform::kDenyAll, &error);
            if (t.journal >= 0) return VDL_E_JOURNAL;
            // Neither removed nor emptied nor held: the logs are made
            // harmless instead.
            if (!emptyLogs()) result = VDL_E_JOURNAL;
        }
    } else if (syncDirectories({t.journalName}) != 0) {
        // The removal may not survive a power cut; empty logs make a
        // journal that comes back harmless.
        if (!emptyLogs()) result = VDL_E_JOURNAL;
    }
    std::vector<std::string> logNames;
    for (LogEntry& e : t.entries) {
        if (e.openedHere && e.fileHandle >= 0) datafile::closeHandle(e.fileHandle);
        if (!e.isData() || e.logHandle < 0) continue;
        datafile::closeHandle(e.logHandle);
        if (platform::removeFile(e.logName) == 0) logNames.push_back(e.logName);
    }
    syncDirectories(logNames);
    t.entries.clear();
    t.journalSize = 0;
    t.pendingJournal.clear();
    t.journalDirectoryPending = false;
    return result;
}

}  // namespace detail

int32_t begin(Drv_FCB* fcb) {
    Transaction& t = txn();
    int32_t result = 0;
    if (t.journal < 0) {
        if (!t.policyChosen) t.policy = policyFromEnvironment();
        std::string name;
        result = formJournalName(&name);
        if (result == 0 && platform::fileExists(name) && !platform::isDirectory(name) && !removeEmptyJournal(name))
            result = VDL_E_LOG_EXISTS;
        if (result == 0) {
            int error = 0;
            const int h = platform::openShared(name, kJournalOpen, platform::kDenyAll, &error);
            if (h < 0) {
                result = error == platform::kEEXIST ? VDL_E_LOG_EXISTS : VDL_E_JOURNAL;
            } else if (t.policy == FlushPolicy::EachWrite && platform::syncDirectoryOf(name) != 0) {
                platform::closeHandle(h);
                platform::removeFile(name);
                result = VDL_E_JOURNAL;
            } else {
                t.journal = h;
                t.journalName = name;
                t.journalSize = 0;
                t.pendingJournal.clear();
                t.journalDirectoryPending = t.policy == FlushPolicy::EachOperation;
                t.entries.clear();
                t.heldOperations = 0;
                t.broken = false;
                platform::held::setWriteOutRequest([](int) { writeOutHeld(); });
            }
        }
    }
    fcb->fileFlags |= VDL_FF_IN_TRANSACTION;
    return result;
}

int32_t commit(Drv_FCB* fcb) {
    int32_t result = 0;
    if (running()) {
        result = writeOutHeld();
        if (result == 0 && txn().broken) result = VDL_E_JOURNAL;
        if (result == 0) result = finish(true);
    }
    // A failed commit that keeps the transaction keeps the file's part in it.
    if (result == 0 || !running()) fcb->fileFlags &= ~VDL_FF_IN_TRANSACTION;
    return result;
}

}  // namespace vdl::journal
