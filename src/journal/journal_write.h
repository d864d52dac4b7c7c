// The journalling write: every write to a data, key or memo file goes
// through here. Outside a transaction it is a plain positioned write; inside
// one, the journal first saves the bytes about to be overwritten.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vdl/abi.h"

namespace vdl::journal {

// Writes `length` bytes at `offset`. Answers 0, the C library error number
// (below 19, else 5), 329 when fewer bytes were written without an error,
// or 48 when the file is in the running transaction and its before-image
// could not be saved (then nothing is written). A write of 0 bytes is a
// caller's fault and is reported as a run-time error.
//
// `current`, when not null, holds the `length` bytes the range holds now,
// all of them within the file's present size (a cached copy the caller
// keeps equal to the file): the undo of the operation takes its image from
// them instead of reading the file.
int32_t write(Drv_FCB* fcb, int handle, const void* buffer, size_t length, uint64_t offset,
              const void* current = nullptr);

}  // namespace vdl::journal
