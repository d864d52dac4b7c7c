// A read-ahead of record slots for files no other process writes: a
// sequential run of reads is served from one large positioned read instead
// of one read per slot, and scattered reads from a cache of pages. The window only ever holds bytes at or after the
// first slot, and is dropped whenever this process writes to the data file,
// reads its header afresh (open) or closes it, so it never answers with
// bytes the file no longer holds. A file opened shared never uses it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vdl/abi.h"

namespace vdl::datafile::records {

// The `length` bytes at `offset` of the data file, or nullptr when they
// cannot be read in full (read error or end of file). The bytes stay valid
// until the next call for any file or the next drop. `firstSlot` is the
// offset of record 1: the window never reaches below it. `backward` says
// which way a sequential run goes. A shared file must not come here.
const uint8_t* windowedSlot(Drv_FCB* fcb, uint64_t offset, size_t length, uint64_t firstSlot, bool backward);

// Reads at places unrelated to the previous one (a keyed get, a step in
// key order) are served from a cache of aligned pages of the data file,
// kept until the next write, header read or close of the file; `false`
// reads each such slot afresh, the plain form the cache is tested against.
// `lines` (0 for the usual number) sets the size of caches made from now
// on, for tests that make pages push each other out. Answers the previous
// setting of `enabled`.
bool setPageCache(bool enabled, size_t lines = 0);

// A hint that record n of the file being read will be read next (a scan
// in key order knows it from the node it steps in): when the window or the
// page cache holds its slot, the slot's bytes are asked into the
// processor's cache, so that the next read does not wait for memory. It
// reads nothing from the file and changes nothing.
void prefetchRecord(const Drv_FCB* fcb, uint32_t n);

// Forgets what the window and the page cache of this file hold: called
// before and after every write of this process to the data file.
void staleSlotWindow(const Drv_FCB* fcb);

// Forgets the window of this file and frees it (close, open).
void dropSlotWindow(const Drv_FCB* fcb);

}  // namespace vdl::datafile::records
