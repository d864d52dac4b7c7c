// The journalling write: every write to a data, key or memo file goes
// through here. Outside a transaction it is a plain positioned write; inside
// one, the journal first saves the bytes about to be overwritten.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vdl/abi.h"

namespace vdl::journal {

// Saves the before-image of a write of `length` bytes at `offset` of
// `handle` for the running transaction. Answers 0, or 48 when the image
// cannot be saved (then nothing is written).
using BeforeImageLogger = int32_t (*)(Drv_FCB* fcb, int handle, uint64_t offset, size_t length);

// The transaction journal installs its logger while a transaction runs.
void setBeforeImageLogger(BeforeImageLogger logger);

// Writes `length` bytes at `offset`. Answers 0, the C library error number
// (below 19, else 5), or 329 when fewer bytes were written without an error.
// A write of 0 bytes is a caller's fault and is reported as a run-time error.
int32_t write(Drv_FCB* fcb, int handle, const void* buffer, size_t length, uint64_t offset);

}  // namespace vdl::journal
