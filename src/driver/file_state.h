// Saved file states: a snapshot of what a program sees of a file (its
// buffers, open mode, sequence and position, lock, hold, watch and streaming
// state, and the runtime's error state), taken by FILE_SAVESTATE and brought
// back by FILE_RESTORESTATE through the runtime's own file statements.
//
// The driver owns the state objects. A program holds only a 32-bit id from
// a table of live objects (an address would not fit the result on 64-bit
// builds); an id never handed out, or already freed, is refused with 78 and
// never dereferenced. A state belongs to its file object, not to the block:
// it stays valid across close, open and a new activation until it is freed.
#pragma once

#include <cstdint>

#include "common/call.h"

namespace vdl::driver {

// FILE_SAVESTATE: the result value is the new state's id.
int32_t saveState(Call& call);
// FILE_RESTORESTATE (id, b): b = 0 keeps the program's buffers as they are,
// any other value brings back the saved ones. 78 for an unknown id, 47 for
// a state of another file object (nothing changes), 35 when the record read
// again at the saved sequence position is no longer the saved one.
int32_t restoreState(Call& call);
// FILE_FREESTATE (id): 0 does nothing; an unknown id answers 78.
int32_t freeState(Call& call);

// Before FILE_NEXT, FILE_PREV or FILE_SKIP on a block with a resyncPosition
// left by a restore: puts the sequence back on that position through the
// runtime's statements, so that the operation continues from it. Answers the
// error of the last statement.
int32_t resynchronise(Drv_FCB* fcb, uint32_t code);

}  // namespace vdl::driver
