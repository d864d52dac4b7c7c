// The transaction journal: undo logging over a program's files.
//
// A transaction runs in this process while its journal is open. Before
// every write to a file taking part, the bytes about to be overwritten are
// appended to the log of the file's data file (formats: journal_format.h),
// and they are on disk before the write may reach the file. Commit makes
// the files durable and then deletes the journal, which is the moment the
// changes can no longer be undone; rollback plays the logs back, newest
// entry first. A process that dies inside a transaction leaves journal and
// logs behind; the next process that opens the data file with recovery on
// plays them back.
//
// All of it is process-wide and runs under the driver's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vdl/abi.h"

namespace vdl::journal {

// How often the log reaches the disk. EachWrite flushes the log before
// every logged write, as the format's write-ahead rule is usually read.
// EachOperation gathers the before-images of one driver operation and holds
// its writes in memory (platform::held) until the log has been written and
// flushed once; then the writes go out. The order on disk is the same:
// no write reaches a file before its undo is on disk.
enum class FlushPolicy { EachWrite, EachOperation };
void setFlushPolicy(FlushPolicy policy);
FlushPolicy flushPolicy();

// Whether a transaction runs in this process (its journal is open).
bool running();

// FILE_LOGOUT: begins the transaction, or lets the file join the one that
// runs. 0; 56 when a journal of this process's name exists already (it may
// belong to a transaction still to be recovered); 48 when the journal
// cannot be created. Sets the file's in-transaction mark in every case.
int32_t begin(Drv_FCB* fcb);

// FILE_COMMIT: makes every file the transaction changed durable, deletes
// the journal (from then on nothing is undone) and the logs, and clears the
// file's mark. 0, also when no transaction runs; 48 when the changes could
// not be made durable (a flush failed, or the journal could not be removed
// or emptied): the transaction then goes on, and may be committed again or
// rolled back.
int32_t commit(Drv_FCB* fcb);

// FILE_ROLLBACK: plays every log back and ends the transaction. 0, or 65
// when a log cannot be played back; the transaction then stays as it is
// and another rollback goes on where this one stopped. Clears the file's
// mark.
int32_t rollBack(Drv_FCB* fcb);

// Crash recovery of a data file that looks abandoned, at its open. When no
// transaction runs here and a log lies beside the file: plays back the
// transaction it belongs to, if its journal still exists, and deletes its
// journal and logs. 2 when the file has no log; 56 when the log is held by
// a transaction still running elsewhere; 65 when the log cannot be read;
// otherwise 0 (also when the play-back fails: journal and logs then stay
// on disk for a later attempt).
int32_t recoverAbandoned(Drv_FCB* fcb);

// Saves the before-image of a write of `length` bytes at `offset` of
// `handle` (a data, key or memo file of `fcb`, which is in the
// transaction): what the log does not undo already. 0, or 48: the write
// must not be made. A log entry that
// cannot be started is reported to the runtime (Vdl$rterr, 48) first.
int32_t captureBeforeImage(Drv_FCB* fcb, int handle, uint64_t offset, size_t length);

// Saves the whole of `handle` as its before-image, for a change that does
// not go through the journalling write (emptying a table cuts its files).
// 0 at once when no transaction runs or the file is not in it; else as
// captureBeforeImage.
int32_t captureWholeFile(Drv_FCB* fcb, int handle);

// The end of a driver operation under EachOperation: the gathered
// before-images are written and flushed, then the held writes go out.
// When every file concerned is one no other open can see (opened denying
// all), they may instead stay held for later operations, up to a bound of
// memory: the commit then writes out the whole transaction after one log
// flush. 0, or 48 when the write-out failed: the held writes are then
// dropped (the files hold what they held before them) and the blocks of
// the files concerned are told to read their state again; when writes of
// operations that had already ended were among them, the transaction can
// only be rolled back (commit answers 48).
int32_t endOfOperation();
// The same write-out, now, whatever the files (before the files are read
// by other means than their handles, as a copy does).
int32_t writeOutHeld();

// What the driver above tells the journal, and is told by it.
struct Hooks {
    // Files whose writes stay out of the logs: the driver's own temporary
    // files, which no recovery could find again.
    bool (*unlogged)(Drv_FCB* fcb, int handle) = nullptr;
    // Files the journal wrote behind the blocks' back (play-back, dropped
    // writes): every block with one of these handles reads its headers
    // again and forgets what it cached.
    void (*rewritten)(const std::vector<int>& handles) = nullptr;
};
void setHooks(const Hooks& hooks);

}  // namespace vdl::journal
