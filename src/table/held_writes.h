// Key file changes kept in memory between operations.
//
// In stream mode on a table no other process can open (opened for writing
// and denying all others, outside a transaction), the writes of its
// key files (headers and nodes) are held in the process (platform::held)
// instead of reaching the files at every add, put and delete. Reads through
// the same handles see the held bytes, and a failed operation's undo puts
// back what it changed in them, so nothing in the process can tell. The
// data file's records are written as before; the data header of an add
// waits for the write-out while every key file is held (holdsKeyFiles).
//
// What is held goes out, in file-offset order with neighbouring changes
// merged, at FILE_FLUSH, at close, when a table holds more than a bound,
// and before every operation that is not a record read or write (build,
// pack, lock, transactions, properties, copies, state saves...), since
// those may read the files by other means or let another process in.
//
// Before the first change of a key file is held, its mark (the byte after
// the key header, keys/key_header.h) is written; it is cleared only once
// all of them are written. A process killed in between leaves the mark:
// the table's next open answers 46, and a build of the key (vdl rebuild)
// writes a new file without it. The mark is not flushed: stream mode
// promises nothing against a loss of power (its writes reach the disk in
// any order without holding as well), only that a process that dies leaves
// no table that is read wrongly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vdl/abi.h"

namespace vdl::table {

// Before operation `code` on `fcb` (every call of the entry with a block):
// a record write of a table that may hold starts holding (writing the
// marks first) or, past the bound, writes out first; any other operation
// but a record read writes out what the table holds. 0, or the error of a
// write that failed (the operation is then not run).
int32_t heldWritesBefore(Drv_FCB* fcb, uint32_t code);

// Writes out what the table holds: the data header when an add left it,
// then key file by key file, each one's mark cleared after its changes. 0 or the first error; a key file whose
// write-out failed stays held whole (and marked) for the next attempt.
int32_t writeOutHeld(Drv_FCB* fcb);

// Whether the table holds the changes of a key file now, its mark set on
// disk. While it does, an add of a new record leaves the data header to the
// write-out (the header on disk may then count fewer records than the file
// holds: a key build takes the rest in).
bool holdsKeyFiles(const Drv_FCB* fcb);

// The table is closing (after its write-out): forgets it. What it still
// holds is dropped with its handles.
void forgetHeld(const Drv_FCB* fcb);

// Test seams. Whether tables may hold at all (on by default) and the bound
// of bytes held per table; answers the previous permission. With holding
// off every write goes to the files as before.
bool setHoldingAllowed(bool allowed, size_t mostBytes = 0);

// Most bytes held per table before they are written out: 64 MiB. Adds in
// no key order touch nodes all over the key files: the more of them are
// held, the more often a node changes again before it is written, and a
// write-out costs a write for nearly every page it holds. 64 MiB holds the
// key files of about a million records of two short keys whole.
constexpr size_t kMostHeldBytes = 64u << 20;

}  // namespace vdl::table
