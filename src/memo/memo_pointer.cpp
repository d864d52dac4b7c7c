// The record's first memo block, kept in the record prefix after the status
// byte (bytes 1..4, little-endian).
#include "common/le.h"
#include "memo/memo_file.h"

namespace vdl::memo {

uint32_t recordMemoPointer(const Drv_FCB* fcb) { return le::u32(fcb->currentPrefix + 1); }

void setRecordMemoPointer(Drv_FCB* fcb, uint32_t block) { le::put32(fcb->currentPrefix + 1, block); }

}  // namespace vdl::memo
