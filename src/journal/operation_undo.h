// The undo of one driver operation outside a transaction: while it runs,
// the journalling write keeps in memory the bytes each write overwrites and
// the size each file had before the operation first wrote to it. When the
// operation fails, they are put back newest first and the files are cut
// back to those sizes, so that the files hold exactly what they held before
// it. A successful operation forgets them: nothing more is written, read
// back or flushed for it than the images themselves.
//
// When putting back fails too (the disk still failing), what could not be
// put back stays kept: every later operation on those files first tries
// again, and until it succeeds they are refused with the first error.
//
// Process-wide, under the driver's lock, like the rest of the journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vdl::journal::undo {

// An operation begins (nested calls of the entry count as one operation,
// the outermost). From now on until finish, write() keeps images.
void begin();
// Whether an operation runs that keeps images.
bool keeping();
// Whether the running operation wrote to a file so far.
bool wrote();
// Before a write of `length` bytes at `offset` of `handle`: keeps what the
// write overwrites below the file's size at the operation's start, each
// byte once (its first image is the one that puts it back). 0, or the code
// of a read that failed (the write must then not be made). With `current`
// (the bytes the range holds now, all below the file's present size) the
// images are copied from it instead of read.
int32_t keep(int handle, uint64_t offset, size_t length, const uint8_t* current = nullptr);
// A write of the running operation failed with `code` (answered back).
// The operation fails with it even when its caller went on regardless (a
// memo chain that could not be freed): a file it wrote may be half-written.
int32_t failed(int32_t code);
// The operation that began ends, answering `error`. Answers what it
// answers in the end: `error`, or when that is 0 and a write of it failed,
// that write's code. When that is not 0, what the outermost operation wrote
// is put back (and the blocks of the files are told to read them again);
// else its images are forgotten. When putting back fails, what is left
// stays kept (unrestoredHandles).
int32_t finish(int32_t error);

// Files with images that could not be put back yet.
std::vector<int> unrestoredHandles();
// The error of the operation whose images are still kept (0: none).
int32_t unrestoredError();
// One more attempt to put back what is kept (0 when nothing stays kept).
int32_t retry();
// The handle is about to close: what it keeps can no longer be put back.
void dropHandle(int handle);

}  // namespace vdl::journal::undo
