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
// The order of first writes is the record write's own: a new memo chain
// (flushed early), the slot or prefix, the keys and the header, then the
// memo chains the record no longer names are freed, once the data file is
// flushed (early too: a disk may write out unflushed writes in any order,
// and must not keep a freeing without the record that let the chain go).
// So the end flushes the data file, then the key files, then the memo
// file. A cut between two of these flushes can only catch the operation
// that has not answered yet:
//   - the data file first: whatever survives, the data file holds the
//     operation whole or not at all (each flush is one durable step), and
//     the key files can always be made again from it; an add or delete
//     cut before its keys leaves key counts one off the header (the open
//     refuses the table with 46 until the keys are rebuilt), a change cut
//     there leaves its key entries at the old values;
//   - the memo file last: freeing before the data named the new chain would
//     leave a live record naming free blocks; the reverse order only ever
//     leaves blocks that no record names, which a pack gives back.
// Inside the data file no flush order helps: an add cut between its slot
// and its header leaves a slot the header does not count, a delete cut
// there a deleted record out of the deleted chain; both are that record's.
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

// Files noted and not yet flushed or forgotten (for tests).
size_t pending();

}  // namespace vdl::journal::written
