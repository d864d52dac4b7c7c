/*
 * Moves the sequence position between the control block and a working copy, and gives the fetches,
 * counts and keyed gets their common checks and reads. A fetch loads the copy, works on it and
 * stores it once it has succeeded, so a failed one leaves the old position. Callers refresh a
 * shared file before they rely on its header copy.
 */
#include "table/sequence_state.h"

#include <cstring>

#include "datafile/data_header.h"
#include "datafile/header_lock.h"
#include "table/records.h"
#include "keys/key_value.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::keys {

SequenceState SequenceState::load(const Drv_FCB* fcb) {
    SequenceState s;
    s.key = fcb->positionKey;
    if (fcb->positionEntry)
        std::memcpy(s.entry_.data(), fcb->positionEntry, kPositionEntryBytes);
    else
        s.entry_.fill(0);
    s.record = fcb->positionRecord;
    s.node = fcb->positionNode;
    s.index = fcb->positionIndex;
    s.invalid = (fcb->fileFlags & VDL_FF_RESEARCH_POSITION) != 0;
    return s;
}

// A null nodeCopy leaves the cached node as it is, for moves in file order or steps that stayed
// inside that node.
void SequenceState::store(Drv_FCB* fcb, const uint8_t* nodeCopy) const {
    fcb->positionKey = key;
    if (fcb->positionEntry && entryChanged_) std::memcpy(fcb->positionEntry, entry_.data(), kPositionEntryBytes);
    fcb->positionRecord = record;
    fcb->positionNode = node;
    fcb->positionIndex = index;
    if (nodeCopy) std::memcpy(fcb->nodeCache, nodeCopy, kBlockSize);
    // Written both ways, so a successful fetch clears the mark that a change of key had set.
    if (invalid)
        fcb->fileFlags |= VDL_FF_RESEARCH_POSITION;
    else
        fcb->fileFlags &= ~VDL_FF_RESEARCH_POSITION;
}

bool sharedFile(const Drv_FCB* fcb) { return (fcb->fileFlags & VDL_FF_SHARED) != 0; }

void refreshShared(Drv_FCB* fcb) {
    if (!sharedFile(fcb)) return;
    int32_t err = datafile::refreshHeader(fcb, datafile::Refresh::Lock);
    // A file locked by another process can still be read.
    if (err != 0 && err != VDL_E_LOCKED) throw Error(err);
}

// Both bounds are inclusive. With deleted records visible, an empty file gives 1 to 0, a range in
// which a forward peek finds nothing.
RecordBounds recordBounds(const Drv_FCB* fcb) {
    namespace field = datafile::header_field;
    const uint8_t* h = fcb->headerCopy;
    if (fcb->fileFlags & VDL_FF_DELETED_VISIBLE) return {1, field::recordCount(h)};
    return {field::lowestLive(h), field::highestLive(h)};
}

FileNodeStore openTree(Drv_FCB* fcb, Drv_KCB* key) {
    if (!key || key->keyHandle < 0) throw Error(VDL_E_KEY_NOT_OPEN);
    return FileNodeStore(fcb, *key);
}

// The 4 extra bytes are the record number at the front of the entry: 12 bytes of components make
// 16.
size_t entryLengthOf(const Drv_KCB& key) { return componentsLength(key) + 4u; }

bool hasCurrentRecord(const Drv_FCB* fcb) {
    return (fcb->fileFlags & VDL_FF_CURRENT_VALID) != 0 && fcb->currentRecord != 0;
}

int32_t readMarked(Drv_FCB* fcb, uint32_t n, int direction) {
    // Old marks are cleared first, so direction 0 reads exactly record n with neither mark set.
    fcb->fileFlags &= ~(VDL_FF_FORWARD | VDL_FF_BACKWARD);
    if (direction > 0) fcb->fileFlags |= VDL_FF_FORWARD;
    if (direction < 0) fcb->fileFlags |= VDL_FF_BACKWARD;
    int32_t err = datafile::readRecord(fcb, n);
    fcb->fileFlags &= ~(VDL_FF_FORWARD | VDL_FF_BACKWARD);
    return err;
}

}  // namespace vdl::keys
