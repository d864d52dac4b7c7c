// Reading a record by its number: the passes over deleted records, the wait
// for a record another process holds, the memo and the keys' current
// entries. A shared file reads the whole slot afresh on every pass; any
// other file reads through the slot window.
#include <cstring>

#include "common/scratch.h"
#include "datafile/data_header.h"
#include "datafile/header_lock.h"
#include "datafile/record_hold.h"
#include "datafile/record_prefix.h"
#include "datafile/record_slots.h"
#include "table/records.h"
#include "datafile/slot_math.h"
#include "datafile/slot_window.h"
#include "table/key_maintenance.h"
#include "memo/memo_file.h"
#include "platform/platform.h"
#include "vdl/codes.h"

namespace vdl::datafile {

using records::flagSet;

namespace {

// Pause between two looks at a record another process holds.
constexpr uint32_t kHeldPauseMs = 5;

uint32_t elapsedSeconds(uint32_t sinceMs) { return (platform::tickMilliseconds() - sinceMs) / 1000; }

// Finds record n (passing deleted records in the direction the fetch asks
// for), leaves its prefix in currentPrefix and its data, in the program's
// form, in the record buffer. *taken receives the number actually read.
int32_t readSlot(Drv_FCB* fcb, uint32_t n, uint32_t* taken) {
    // Only four header fields matter here; they are read in place rather
    // than decoding the whole header on every record.
    const uint32_t recordCount = header_field::recordCount(fcb->headerCopy);
    const uint32_t deletedCount = header_field::deletedCount(fcb->headerCopy);
    const uint16_t slotLength = header_field::slotLength(fcb->headerCopy);
    const uint32_t dataOffset = header_field::dataOffset(fcb->headerCopy);
    const bool visible = flagSet(fcb, VDL_FF_DELETED_VISIBLE);
    if (recordCount == deletedCount && !(visible && deletedCount != 0)) return VDL_E_NOT_FOUND;
    const size_t slot = slotLength;
    if (slot < kPrefixSize + fcb->recordLength) return VDL_E_BAD_HEADER;
    // A file no other process writes reads through the slot window; a
    // shared one reads every slot afresh, to see other processes' writes.
    const bool windowed = !flagSet(fcb, VDL_FF_SHARED);
    const bool backward = flagSet(fcb, VDL_FF_BACKWARD);
    const uint64_t firstSlot = static_cast<uint64_t>(recordOffset(dataOffset, slotLength, 1));
    const uint8_t* buffer = nullptr;
    // Each step visits a new record number, so at most recordCount steps.
    for (;;) {
        if (n == 0 || n > recordCount) return VDL_E_NOT_FOUND;
        const std::optional<int32_t> at = recordPosition(dataOffset, slotLength, n);
        if (!at) return VDL_E_BAD_HEADER;
        if (windowed) {
            buffer = records::windowedSlot(fcb, static_cast<uint64_t>(*at), slot, firstSlot, backward);
            if (buffer == nullptr) return VDL_E_BAD_HEADER;
        } else {
            uint8_t* fresh = scratch(slot);
            const platform::IoResult r = platform::readAt(fcb->dataHandle, fresh, slot, static_cast<uint64_t>(*at));
            if (r.error != 0 || r.bytes != slot) return VDL_E_BAD_HEADER;
            buffer = fresh;
        }
        std::memcpy(fcb->currentPrefix, buffer, kPrefixSize);
        if (!(buffer[0] & kStatusDeleted) || visible) break;
        if (flagSet(fcb, VDL_FF_FORWARD)) {
            ++n;
        } else if (flagSet(fcb, VDL_FF_BACKWARD)) {
            --n;
        } else {
            return VDL_E_NOT_FOUND;
        }
    }
    const uint8_t* data = buffer + kPrefixSize;
    std::memcpy(fcb->recordBuffer, data, fcb->recordLength);
    if (flagSet(fcb, VDL_FF_WATCH_NEXT) && fcb->watchCopy != nullptr) {
        // The watch compares stored forms: the image is kept as read.
        std::memcpy(fcb->watchCopy, data, fcb->recordLength);
        fcb->watchRecord = n;
    }
    records::storedToProgram(fcb, fcb->recordBuffer);
    *taken = n;
    return 0;
}

int32_t readPasses(Drv_FCB* fcb, uint32_t n, bool holdArmed) {
    // The clock is read once a held record is first met: an ordinary read
    // never needs it.
    bool clockStarted = false;
    uint32_t holdStart = 0;
    uint32_t recoverStart = 0;
    uint32_t taken = 0;
    for (bool first = true;; first = false) {
        if (holdArmed && !first) {
            releaseHeaderLock(fcb);
            const int32_t error = refreshHeader(fcb, Refresh::Lock);
            if (error != 0) return error == VDL_E_LOCKED ? VDL_E_HELD : error;
        }
        fcb->fileFlags &= ~VDL_FF_CURRENT_VALID;
        const int32_t error = readSlot(fcb, n, &taken);
        if (error != 0) return error;
        if (!(fcb->currentPrefix[0] & kStatusHeld)) break;
        // Held, and by another process: this file gave its own hold back.
        if (!holdArmed && fcb->recoverSeconds == 0) break;  // a held record can be read
        if (holderGone(fcb, taken)) {
            // Its holder died: the mark is cleared, as crash recovery would
            // after its wait, and the record read as it stands.
            fcb->currentRecord = taken;
            fcb->heldRecord = taken;
            fcb->fileFlags |= VDL_FF_CURRENT_VALID;
            clearHoldMark(fcb);
            fcb->heldRecord = 0;
            break;
        }
        if (!clockStarted) {
            holdStart = recoverStart = platform::tickMilliseconds();
            clockStarted = true;
        }
        if (holdArmed && elapsedSeconds(holdStart) >= fcb->holdWait) return VDL_E_HELD;
        if (fcb->recoverSeconds != 0 && elapsedSeconds(recoverStart) >= fcb->recoverSeconds) {
            // Held for so long that its holder is taken to have died.
            fcb->currentRecord = taken;
            fcb->heldRecord = taken;
            fcb->fileFlags |= VDL_FF_CURRENT_VALID;
            clearHoldMark(fcb);
            holdStart = recoverStart = platform::tickMilliseconds();
            continue;
        }
        platform::sleepMilliseconds(kHeldPauseMs);
    }

    const int32_t error = memo::readMemoForRecord(fcb);
    if (error != 0) return error;
    fcb->currentRecord = taken;
    fcb->fileFlags |= VDL_FF_CURRENT_VALID;
    if (holdArmed) holdCurrentRecord(fcb);
    const bool blank = flagSet(fcb, VDL_FF_DELETED_VISIBLE) && (fcb->currentPrefix[0] & kStatusDeleted);
    keys::refreshCurrentEntries(fcb, blank);
    return 0;
}

// Whatever way the read ends: the header lock a hold-armed read took goes,
// and the skip-memo and watch requests cover this one read.
struct ReadEnd {
    Drv_FCB* fcb;
    bool holdArmed;
    ~ReadEnd() {
        if (holdArmed) releaseHeaderLock(fcb);
        memo::endRecordRead(fcb);
        fcb->fileFlags &= ~(VDL_FF_SKIP_MEMOS | VDL_FF_WATCH_NEXT);
    }
};

}  // namespace

int32_t readRecord(Drv_FCB* fcb, uint32_t n) {
    const bool holdArmed = flagSet(fcb, VDL_FF_HOLD_REQUESTED);
    ReadEnd end{fcb, holdArmed};
    releaseHold(fcb);
    return readPasses(fcb, n, holdArmed);
}

int32_t getRecord(Drv_FCB* fcb, uint32_t n) {
    if (n == 0) {
        releaseHold(fcb);
        fcb->fileFlags &= ~VDL_FF_CURRENT_VALID;
        return VDL_E_NOT_FOUND;
    }
    // A file another process has locked can still be read: the refresh's
    // answer does not matter here, the header it read does.
    refreshHeader(fcb, Refresh::Lock);
    const int32_t error = readRecord(fcb, n);
    if (error != 0) fcb->fileFlags &= ~VDL_FF_WATCH_NEXT;
    return error;
}

}  // namespace vdl::datafile
