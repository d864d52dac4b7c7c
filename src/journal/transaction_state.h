// The process's transaction: journal, log list and what is still to be
// written. Inside src/journal only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "journal/byte_ranges.h"
#include "journal/transaction.h"

namespace vdl::journal::detail {

// Ranges of a file's logged bytes remembered at most; past it, writes to
// new ranges log their images every time.
constexpr size_t kLoggedRangeLimit = 16384;

// One file with a log entry in the transaction.
struct LogEntry {
    uint16_t fileId = 0;
    uint16_t parentId = 0;     // 0: a data file; else its data file's fileId
    int fileHandle = -1;       // the file as this process reaches it
    std::string openedName;    // the registry's name of fileHandle
    std::string fullName;      // the name in the journal
    bool openedHere = false;   // opened by the journal itself (closed by it)
    bool privateFile = false;  // opened denying all others: no one else sees it

    // Data files only: their log, shared with their key and memo files.
    int logHandle = -1;
    std::string logName;
    uint64_t logSize = 0;              // bytes of the log written (and, past a drain, flushed)
    std::vector<uint8_t> pendingLog;   // entries gathered for the next drain
    bool logDirectoryPending = false;  // the log's name still to reach the disk
    bool logStartPending = false;      // its (new) start entry still to be flushed

    // What the log (written or pending) already undoes of this file: the
    // bytes it holds a before-image of, and its lowest cut back. Played
    // back newest first, the oldest image of a byte is the one it ends
    // with, and a cut removes whatever newer entries put past it; so a
    // later write logs only bytes outside both. Forgotten whenever entries
    // leave the log other than by commit (forgetting only costs images).
    ByteRanges logged{kLoggedRangeLimit};
    uint64_t loggedCut = UINT64_MAX;

    bool isData() const { return parentId == 0; }
    void forgetLogged() {
        logged.clear();
        loggedCut = UINT64_MAX;
    }
};

struct Transaction {
    int journal = -1;
    std::string journalName;
    uint64_t journalSize = 0;
    std::vector<uint8_t> pendingJournal;   // records gathered for the next drain
    bool journalDirectoryPending = false;  // its name still to reach the disk
    std::vector<LogEntry> entries;         // oldest first
    uint32_t heldOperations = 0;           // operations ended whose writes are still held
    bool broken = false;                   // writes of ended operations were lost: only a rollback is left
    FlushPolicy policy = FlushPolicy::EachOperation;
    bool policyChosen = false;  // set by setFlushPolicy; else taken from the environment at begin
    Hooks hooks;
};

Transaction& txn();
FlushPolicy policyFromEnvironment();

// The entry of `handle`, when it is still the file the entry was made for.
LogEntry* entryOfHandle(int handle);
// The entry logged under a full name (a file closed and opened again).
LogEntry* entryOfName(const std::string& fullName);
LogEntry* entryOfId(uint16_t fileId);
// The data file entry that holds the log of `entry`.
LogEntry* dataEntryOf(const LogEntry& entry);
uint16_t nextFileId();

// The handle this process has on the file of this full name, or -1. With
// `anyCase`, a name that differs only in letter case is taken when no name
// matches exactly (a journal written where case does not count).
int registeredHandleOf(const std::string& fullName, bool anyCase);

// A handle on the entry's file: its own handle while the registry still
// knows it by the same name, else the handle the file was opened again
// with, else the file opened again by its full name (the entry then owns
// that handle). -1 when it cannot be had.
int targetHandle(LogEntry& entry);

// Reports to the runtime (Vdl$rterr with 48 and the text) and answers 48:
// the report is recorded, the write that asked for it does not go on.
int32_t report(const std::string& text);
constexpr const char* kUnableToStartLog = "UNABLE TO START LOG";

// Syncs the directory of each name once.
int syncDirectories(const std::vector<std::string>& names);

// Tells the driver's blocks that these files were written behind them.
void announceRewritten(const std::vector<int>& handles);
// Every file handle of the list, for announceRewritten.
std::vector<int> targetHandles();

// Closes what the journal opened itself (logs, files of a recovery) and
// the journal; the list ends empty and no transaction runs. Files on disk
// are left as they are.
void closeEverything();

// Ends the transaction after its changes are settled: the journal is
// deleted (made empty when that fails) and its removal synced, then every
// log. With `flushFirst`, every file of the transaction is flushed before,
// and a failure there ends nothing (48). 0 or 48.
int32_t finish(bool flushFirst);

// Gives up what is held for the next drain: nothing of it reaches a file.
void dropHeld();

// Every entry forgets what its log undoes (entries left the log).
void forgetLogged();

}  // namespace vdl::journal::detail
