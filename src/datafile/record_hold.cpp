#include "datafile/record_hold.h"

#include "datafile/record_prefix.h"
#include "datafile/record_slots.h"
#include "platform/platform.h"

namespace vdl::datafile {

using records::flagSet;

int32_t armHold(Drv_FCB* fcb, uint32_t seconds) {
    fcb->holdWait = seconds;
    fcb->holdSeconds = seconds;
    fcb->fileFlags |= VDL_FF_HOLD_REQUESTED;
    return 0;
}

void holdCurrentRecord(Drv_FCB* fcb) {
    if (flagSet(fcb, VDL_FF_READ_ONLY)) return;
    // The mark comes before the bit: others must never see the bit of a
    // live holder without its mark. A file holds one record, so a mark of
    // another record left by a hold that ended elsewhere goes first.
    platform::releaseRecordMarks(fcb->dataHandle);
    const int markError = platform::holdOwnerMark(fcb->dataHandle, fcb->currentRecord);
    if (markError != 0 && markError != platform::kEACCES) return;  // as a failing write: not held
    fcb->currentPrefix[0] |= kStatusHeld;
    fcb->heldRecord = fcb->currentRecord;
    const uint8_t status = fcb->currentPrefix[0];
    if (records::writeSlotBytes(fcb, fcb->heldRecord, &status, 1) != 0) {
        fcb->heldRecord = 0;
        fcb->currentPrefix[0] &= static_cast<uint8_t>(~kStatusHeld);
        platform::releaseRecordMarks(fcb->dataHandle);
    }
}

void clearHoldMark(Drv_FCB* fcb) {
    const uint32_t held = fcb->heldRecord;
    if (flagSet(fcb, VDL_FF_READ_ONLY) || held == 0) return;
    const bool current = flagSet(fcb, VDL_FF_CURRENT_VALID) && fcb->currentRecord == held;
    // The status on disk is the one to keep: currentPrefix may already hold
    // the next state of a record being written, or another record.
    uint8_t prefix[kPrefixSize];
    uint8_t status = fcb->currentPrefix[0];
    if (records::readPrefix(fcb, held, prefix) == 0) status = prefix[0];
    status &= static_cast<uint8_t>(~kStatusHeld);
    records::writeSlotBytes(fcb, held, &status, 1);
    if (current) fcb->currentPrefix[0] &= static_cast<uint8_t>(~kStatusHeld);
    fcb->heldRecord = 0;
    // Also when the write failed: a bit left on disk without its mark is
    // then taken by others as left behind, instead of stopping them.
    platform::releaseRecordMarks(fcb->dataHandle);
}

bool holderGone(Drv_FCB* fcb, uint32_t n) {
    int probeError = 0;
    return n != 0 && !platform::ownerMarkLive(fcb->dataHandle, n, &probeError);
}

int32_t releaseHold(Drv_FCB* fcb) {
    if (fcb->heldRecord != 0) clearHoldMark(fcb);
    fcb->fileFlags &= ~VDL_FF_HOLD_REQUESTED;
    return 0;
}

}  // namespace vdl::datafile
