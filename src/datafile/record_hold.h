// Holding records: a program arms a hold, the next record read marks the
// record it reads as held (status bit 0x40 on disk) and the file remembers
// it in heldRecord. A file holds at most one record: every record read and
// write gives the hold back first.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::datafile {

// FILE_HOLDf (seconds -1: wait without limit) and FILE_HOLDfi (seconds).
int32_t armHold(Drv_FCB* fcb, uint32_t seconds);
// Marks the current record held on disk; a failing write leaves it unheld.
void holdCurrentRecord(Drv_FCB* fcb);
// Takes the held mark off heldRecord's slot on disk (its stored status is
// read back so that nothing else in it changes) and sets heldRecord to 0.
void clearHoldMark(Drv_FCB* fcb);
// FILE_RELEASE: clears a hold and disarms a hold not yet used. Answers 0.
int32_t releaseHold(Drv_FCB* fcb);

// While a record is held its holder also keeps an owner mark on it (see
// platform.h), which the system drops when the holder's process dies. For
// record n whose status on disk shows it held by another file: true when no
// open marks it any more, its holder being gone. Also true for a held bit
// written by a driver that kept no marks: such a hold is taken as left
// behind, as crash recovery would take it after its wait.
bool holderGone(Drv_FCB* fcb, uint32_t n);

}  // namespace vdl::datafile
