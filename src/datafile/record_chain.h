// The deleted chain and the live bounds as record writes change them.
#pragma once

#include <cstdint>

#include "datafile/data_header.h"
#include "vdl/abi.h"

namespace vdl::datafile::records {

// Takes record n out of the deleted chain of `h` (n's link was `nLink`):
// the head moves on, or the record before it in the chain is linked past
// it. A chain that ends, or loops, before n changes nothing.
// Answers 0 or the error of reading or writing a prefix.
int32_t unlinkDeleted(Drv_FCB* fcb, DataHeader& h, uint32_t n, uint32_t nLink);

// After record n was deleted on disk: highestLive steps down past deleted
// records when it was n, else lowestLive steps up when it was n. An
// unreadable prefix is reported to the runtime (which throws).
void moveLiveBounds(Drv_FCB* fcb, DataHeader& h, uint32_t n);

}  // namespace vdl::datafile::records
