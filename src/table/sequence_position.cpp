// The positioning operations. They only record where the next fetch is to
// start; the fetch that follows does the searching.
#include <cstring>
#include <span>

#include "common/le.h"
#include "keys/key_value.h"
#include "table/sequence.h"
#include "table/sequence_state.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::keys {

namespace {

uint32_t notNegative(uint32_t n) { return static_cast<int32_t>(n) < 0 ? 0u : n; }

// The position entry built from the record buffer for `key`.
void entryFromRecord(Drv_FCB* fcb, Drv_KCB* key, uint32_t recordNumber) {
    std::memset(fcb->positionEntry, 0, kPositionEntryBytes);
    buildKeyEntry(*key, recordOf(*key), std::span<uint8_t>(fcb->positionEntry, kPositionEntryBytes), recordNumber);
}

// The record number a saved position value starts with (0 when too short).
uint32_t savedRecord(const Drv_FCB* fcb) {
    if (!fcb->resetPosition || fcb->resetPositionLength < 4) return 0;
    return le::u32(fcb->resetPosition);
}

}  // namespace

int32_t positionOperation(driver::Call& call) {
    Drv_FCB* fcb = call.fcb;
    Drv_KCB* key = call.key;
    const uint32_t code = call.code;
    const bool namesKey = code != FILE_SETf && code != FILE_SETfl && code != FILE_RESETf;
    if (namesKey && (!key || key->keyHandle < 0)) return VDL_E_KEY_NOT_OPEN;
    if (!fcb->positionEntry) return VDL_E_NO_MEMORY;
    const uint32_t n = call.numbers[0];

    switch (code) {
        case FILE_SETf:
            fcb->positionRecord = 1;
            break;
        case FILE_SETfl:
            fcb->positionRecord = notNegative(n);
            break;
        case FILE_RESETf:
            fcb->positionRecord = savedRecord(fcb);
            break;
        case FILE_SETk:
            break;
        case FILE_SETkk:
        case FILE_SETfk:
            entryFromRecord(fcb, key, 0);
            break;
        case FILE_SETkkl: {
            uint32_t record = static_cast<int32_t>(n) <= 0 ? 1u : n;
            entryFromRecord(fcb, key, record);
            fcb->positionRecord = record;
            break;
        }
        case FILE_SETkl:
            fcb->positionRecord = notNegative(n);
            break;
        case FILE_RESETk: {
            std::memset(fcb->positionEntry, 0, kPositionEntryBytes);
            size_t length = fcb->resetPosition ? fcb->resetPositionLength : 0;
            if (length > entryLengthOf(*key)) length = entryLengthOf(*key);
            if (length) std::memcpy(fcb->positionEntry, fcb->resetPosition, length);
            fcb->positionRecord = le::u32(fcb->positionEntry);
            break;
        }
        default:
            return VDL_E_NOT_SERVED;
    }
    if (namesKey) {
        // The node copy belongs to the key it was taken from.
        if (fcb->positionKey != key) fcb->fileFlags |= VDL_FF_RESEARCH_POSITION;
        fcb->positionKey = key;
    }
    return 0;
}

}  // namespace vdl::keys
