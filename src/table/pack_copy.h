// The copying part of a pack: the live records of the open data file, in
// their order, into the new data file, and their memos, one chain at a
// time, into the new memo file.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::table::pack {

struct CopyTarget {
    int dataHandle = -1;      // the new data file; records go from the old file's first slot on
    Drv_MCB* memo = nullptr;  // over the new memo file, or null when memos are not copied
};

// Copies every slot that is not deleted, with its held bit cleared and,
// with memos, its memo pointer naming the chain in the new memo file.
// *copied gets the number of records written. When the pack runs deferred
// it raises the progress event (0xA240) after every (mask + 1)-th record,
// the mask coming from the file's progress setting; a non-zero answer
// stops with 93, and a table the program closed during the event abandons
// the pack with -1 (from then on the table's blocks are not touched: the
// program may have destroyed them). Otherwise answers 0, 36 for a failing
// read or write, or the memo layer's error.
int32_t copyLiveRecords(Drv_FCB* fcb, const CopyTarget& target, uint32_t* copied);

// The mask of the progress events: (setting - 1) * 256 + 127 as a 16-bit
// signed value widened to 32 bits.
int32_t progressMask(int16_t setting);

}  // namespace vdl::table::pack
