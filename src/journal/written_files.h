// The files an operation wrote in flush mode, made durable once at its end.
//
// Every journalling write to a file of a table in flush mode notes the
// handle here, unless the file is in the running transaction, whose commit
// makes its files durable (and whose logs undo any order of its writes). At the end of an operation that succeeded, each noted file
// of the operation's table is flushed exactly once, in the order the
// operation first wrote it since its last flush; a failed operation flushes
// nothing. An operation that needs one file on disk before it writes
// another (a new memo chain before the record that names it) flushes that
// file early with flushNow, which takes it off the list until it is written
// again.
//
// A disk may keep any subset of the writes made since a flush, in any
// order, so where one write must not reach the disk before another the
// record write flushes in between: a new memo chain before the slot that
// names it, the slot (or prefix) before a header that counts it or chains
// it, the record before the memo chains it let go are freed, and added
// memo blocks before the free blocks that will link to them. What is left
// goes out at the end: an add's or delete's keys and then its header, a
// change's keys, and the freed chains. A cut between two flushes can only
// catch the operation that has not answered yet, and leaves what a key
// rebuild puts right or what nothing reads:
//   - the data file holds each of its stages whole (a flush is one step);
//     key files are made again from it. An add or delete cut between its
//     keys and its header has key counts one off the header (the open
//     refuses the table with 46 until the keys are rebuilt); a change cut
//     before its keys leaves its key entries at the old values;
//   - an add cut before its header leaves its slot past the counted ones
//     (the next add writes there); a cut before the freeing leaves memo
//     blocks that no record names, which a pack gives back.
//
// All of it runs under the driver's lock, like the rest of the journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vdl::journal::written {

// The handle was written (or is about to be) by the operation that runs;
// outside an operation nothing is noted.
void note(int handle);

// Flushes the handle now when it was written since its last flush here
// (outside an operation: always). A failure is kept and answered by the
// end of the operation, which fails.
void flushNow(int handle);

// Brackets one driver operation; operations may nest (the outer end
// forgets what is left).
void begin();
// The end of a successful operation: flushes each noted file among
// `handles` (the table's own files) once, in the order of their first
// writes. 0, or the code of the first failed flush (kept or new); every
// noted file among `handles` is forgotten either way.
int32_t flushAtEnd(const std::vector<int>& handles);
// The end of an operation that failed or flushed its files itself: the
// files among `handles` are forgotten unflushed.
void forget(const std::vector<int>& handles);

// Files noted and not yet flushed or forgotten (none: the end of the
// operation has nothing to flush or forget).
size_t pending();

}  // namespace vdl::journal::written
