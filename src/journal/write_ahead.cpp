// The drain of EachOperation: what one operation gathered goes to disk in
// the write-ahead order. First the start entries of new logs (flushed, so
// that a log emptied for this transaction is empty on disk before the
// journal names it), the names of new journal and log files (their
// directories synced), then the journal's new records (written and
// flushed), then each log's new entries (one write and one flush per log),
// and only then the held writes of the files. The journal's records are
// not even written before the logs they name are on disk: a record that
// reached the disk ahead of its log's emptying would lead a recovery to
// what the log held before. A failure before the held writes go out drops
// them all: the files keep what they held before the operation, which the
// logs already undo.
#include <vector>

#include "journal/transaction_state.h"
#include "platform/platform.h"
#include "vdl/codes.h"

namespace vdl::journal {

using namespace detail;

namespace {

bool anythingToDrain(const Transaction& t) {
    if (!t.pendingJournal.empty() || t.journalDirectoryPending) return true;
    for (const LogEntry& e : t.entries) {
        if (!e.pendingLog.empty() || e.logDirectoryPending || e.logStartPending) return true;
        if (e.fileHandle >= 0 && platform::held::pending(e.fileHandle)) return true;
    }
    return false;
}

// What a transaction of files no one else sees may keep held, in memory.
constexpr size_t kHeldBound = 8u << 20;

// Whether everything gathered may wait for a later operation.
bool mayWait(const Transaction& t) {
    size_t held = t.pendingJournal.size();
    for (const LogEntry& e : t.entries) {
        const bool gathered = !e.pendingLog.empty() || (e.fileHandle >= 0 && platform::held::pending(e.fileHandle));
        if (gathered && !e.privateFile) return false;
        held += e.pendingLog.size();
        if (e.fileHandle >= 0) held += platform::held::pendingSize(e.fileHandle);
    }
    return held < kHeldBound;
}

int32_t fail() {
    Transaction& t = txn();
    // Writes of operations that answered 0 are lost with these.
    if (t.heldOperations > 0) t.broken = true;
    t.heldOperations = 0;
    for (LogEntry& e : t.entries) {
        if (e.isData() && e.logHandle >= 0 && !e.pendingLog.empty()) {
            // Entries that may lie half-written are cut off again.
            platform::truncateFile(e.logHandle, e.logSize);
        }
        e.pendingLog.clear();
        // The entries gathered are gone; what the log undoes is learnt anew.
        e.forgetLogged();
        if (e.fileHandle >= 0) platform::held::drop(e.fileHandle);
    }
    // A write-out that failed half-way leaves a file between the two states.
    announceRewritten(targetHandles());
    return VDL_E_JOURNAL;
}

}  // namespace

int32_t endOfOperation() {
    Transaction& t = txn();
    if (t.journal < 0 || t.policy != FlushPolicy::EachOperation || !anythingToDrain(t)) return 0;
    if (mayWait(t)) {
        ++t.heldOperations;
        return 0;
    }
    return writeOutHeld();
}

int32_t writeOutHeld() {
    Transaction& t = txn();
    if (t.journal < 0 || t.policy != FlushPolicy::EachOperation || !anythingToDrain(t)) return 0;

    for (LogEntry& e : t.entries) {
        if (!e.isData() || !e.logStartPending) continue;
        if (platform::flushFile(e.logHandle) != 0) return fail();
        e.logStartPending = false;
    }
    std::vector<std::string> names;
    if (t.journalDirectoryPending) names.push_back(t.journalName);
    for (const LogEntry& e : t.entries)
        if (e.logDirectoryPending) names.push_back(e.logName);
    if (!names.empty()) {
        if (syncDirectories(names) != 0) return fail();
        t.journalDirectoryPending = false;
        for (LogEntry& e : t.entries) e.logDirectoryPending = false;
    }
    if (!t.pendingJournal.empty()) {
        const platform::IoResult r =
            platform::writeAt(t.journal, t.pendingJournal.data(), t.pendingJournal.size(), t.journalSize);
        if (r.error != 0 || r.bytes != t.pendingJournal.size() || platform::flushFile(t.journal) != 0) {
            platform::truncateFile(t.journal, t.journalSize);
            return fail();  // the records wait for the next drain
        }
        t.journalSize += t.pendingJournal.size();
        t.pendingJournal.clear();
    }
    for (LogEntry& e : t.entries) {
        if (!e.isData() || e.pendingLog.empty()) continue;
        const platform::IoResult r =
            platform::writeAt(e.logHandle, e.pendingLog.data(), e.pendingLog.size(), e.logSize);
        if (r.error != 0 || r.bytes != e.pendingLog.size() || platform::flushFile(e.logHandle) != 0) return fail();
        e.logSize += e.pendingLog.size();
        e.pendingLog.clear();
    }
    // Every undo is on disk: the writes may go.
    for (LogEntry& e : t.entries) {
        if (e.fileHandle < 0 || !platform::held::pending(e.fileHandle)) continue;
        if (platform::held::writeOut(e.fileHandle) != 0) return fail();
    }
    t.heldOperations = 0;
    return 0;
}

}  // namespace vdl::journal
