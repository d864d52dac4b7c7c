// The memo file (".MEM") of a table: the long text of each record, kept in
// chains of 256-byte blocks, with one more chain of free blocks.
//
// Every function works on a file's first memo block (`fcb->memos[0]`); the
// forms that take a Drv_MCB work on that memo instead (pack writes into a
// second memo file through a copy of the block). A file without a memo
// (memoCount 0) makes every function answer 0 at once; a memo file that is
// not open (memoHandle -1) makes the reads and writes answer 0.
//
// What the functions use of the blocks:
//   Drv_FCB  fileName, openFlags, shareFlags, declAttributes (0x01 the
//            file is scrambled, 0x10 text in the OEM character set),
//            scrambleWord, fileFlags (0x80 shared: the memo header is read
//            again before every read, write and free; 0x08 flush after
//            writes; 0x4000 deleted records visible; 0x400 and 0x800 the
//            skip-memo marks), currentPrefix (byte 0 the record status,
//            0x10 deleted; bytes 1..4 little-endian the record's first memo
//            block, 0 for none).
//   Drv_MCB  memoBuffer/memoSize (the memo as the program sees it),
//            memoAttributes (0x02 binary), memoHeader (the 6-byte header),
//            memoHandle, firstBlock (the chain of the memo as last read or
//            written for the current record, 0 for none or a new record),
//            memoChecksum (checksum of memoBuffer at that time).
//
// Errors: 0, a C library error number below 19 (else 5), the journalling
// write's error (also 48 and 329), 73 for a memo file that cannot be opened.
// A chain that cannot be followed (damage, an unreadable link) is reported
// to the runtime with Vdl$rterr, which throws vdl::Error: the operation
// stops there and the memo file is left as it was.
#pragma once

#include <cstdint>
#include <string>

#include "memo/memo_checksum.h"
#include "vdl/abi.h"

namespace vdl::memo {

// The file's first memo block, or null when the file declares no memo.
Drv_MCB* firstMemo(Drv_FCB* fcb);

// The record's first memo block as held in currentPrefix bytes 1..4.
uint32_t recordMemoPointer(const Drv_FCB* fcb);
void setRecordMemoPointer(Drv_FCB* fcb, uint32_t block);

// ---- The file ----

// The memo file's name: fileName with its extension replaced by ".MEM".
// Answers 0 or the name check's error (45 for an empty or too long name).
int32_t memoFileName(const Drv_FCB* fcb, std::string* name);

// Opens the memo file through the open-handle registry, after the data file
// is open: with the data file's open and share flags, or, with `create`,
// created or truncated for reading and writing. Reads the header into
// memoHeader. 73 when the file cannot be opened or (not creating) its header
// cannot be read; then the memo file is left closed. With `create` an
// unreadable header is expected: call initMemoFile next.
int32_t openMemoFile(Drv_FCB* fcb, bool create);
// Closes the memo file (when open) and sets memoHandle to -1.
int32_t closeMemoFile(Drv_FCB* fcb);
// Makes the memo file's data reach the disk (FILE_FLUSH, create).
int32_t flushMemoFile(Drv_FCB* fcb);

// Makes the memo file empty: the signature, an empty free list, the header
// written, the file cut to the header's 6 bytes. Create flushes afterwards.
int32_t initMemoFile(Drv_FCB* fcb);

// Reads the 6-byte header into memoHeader (left as it was on failure).
// Answers 0, the C library error (below 19, else 5), or 5 for a short read.
int32_t readMemoHeader(Drv_MCB* memo);
// Writes memoHeader at the start of the file through the journalling write.
int32_t writeMemoHeader(Drv_FCB* fcb, Drv_MCB* memo);

// ---- Memos of records ----

// Fills memoBuffer from the current record's chain: spaces past the stored
// text, text memos of an OEM file translated, binary memos byte for byte.
// A deleted record read while deleted records are visible has no memo (its
// pointer field links the deleted records). Sets firstBlock and
// memoChecksum. A chain that runs past the end of the file gives 0 with the
// text read so far, untranslated, and memoChecksum 0 (so a later put
// rewrites it); a chain that loops is reported.
int32_t readMemo(Drv_FCB* fcb);
int32_t readMemo(Drv_FCB* fcb, Drv_MCB* memo);

// Stores memoBuffer as the current record's memo, before the record itself
// is written: nothing is written when the record's memo was read
// (firstBlock not 0) and memoBuffer is unchanged since. Trailing blanks
// (NULs for a binary memo) are not stored; an empty memo has no chain. On
// success the new chain's first block (or 0) is in currentPrefix bytes 1..4
// and in firstBlock, memoChecksum describes memoBuffer, and the record's old
// chain (currentPrefix's pointer, when firstBlock is not 0) is on the free
// list. On failure currentPrefix, firstBlock and the old chain are as they
// were and the new text is nowhere: write the record only after a 0.
// For a new record (add, append) set firstBlock and memoChecksum to 0
// first, or call writeMemoForRecord(fcb, true).
int32_t writeMemo(Drv_FCB* fcb);
int32_t writeMemo(Drv_FCB* fcb, Drv_MCB* memo);
// As writeMemo, but the record's old chain stays where it is, outside the
// free list: *oldChain receives its first block (0 when there is nothing to
// free). The caller writes the record naming the new chain first and only
// then frees *oldChain, so a failing record write leaves the record on disk
// naming a chain that is still its own.
int32_t writeMemoKeepingOld(Drv_FCB* fcb, Drv_MCB* memo, uint32_t* oldChain);
// How a chain's blocks go out: by default each run of contiguous blocks in
// one write (the blocks added at the end are one run); `false` writes one
// block per write, the plain form the gathered one is tested against.
// Answers the previous setting.
bool setGatheredBlockWrites(bool gathered);

// Puts the chain that starts at `first` in front of the free list (delete
// of a record: pass the record's pointer). Sets the record's pointer to 0
// when it named that chain. On failure the chain is left as it was.
int32_t freeMemoChain(Drv_FCB* fcb, uint32_t first);
int32_t freeMemoChain(Drv_FCB* fcb, Drv_MCB* memo, uint32_t first);

// ---- The skip-memo marks, for the record read and write ----

// FILE_SKIPMEMO: the next record read leaves memoBuffer alone. Answers 0.
int32_t skipMemos(Drv_FCB* fcb);
// The record read's memo step: after FILE_SKIPMEMO it only marks the memo
// as not read for this record; otherwise it reads the memo and clears that
// mark.
int32_t readMemoForRecord(Drv_FCB* fcb);
// Every record read calls this when it ends, whatever its result: the skip
// request covers one read.
void endRecordRead(Drv_FCB* fcb);
// The record write's memo step. A new record (add, append) always writes
// memoBuffer as a new chain and clears the not-read mark; a change (put)
// writes only when the record's memo was read, so a record read after
// FILE_SKIPMEMO keeps its stored memo.
int32_t writeMemoForRecord(Drv_FCB* fcb, bool newRecord);
// The same step in the keeping form of writeMemoKeepingOld.
int32_t writeMemoForRecordKeepingOld(Drv_FCB* fcb, bool newRecord, uint32_t* oldChain);

}  // namespace vdl::memo
