// Keeping every key current as records are read, added, changed and
// deleted: the record's old entry leaves a key whose value changed and the
// new one goes in, all-null values stay out of keys that exclude them, and
// a change that keeps a key's value writes nothing to that key file.
#include "table/key_maintenance.h"

#include <cstring>

#include "common/le.h"
#include "keys/btree_insert.h"
#include "keys/btree_remove.h"
#include "keys/btree_search.h"
#include "table/key_maintenance_support.h"
#include "keys/key_node.h"
#include "keys/key_value.h"
#include "vdl/codes.h"

namespace vdl::keys {

void refreshCurrentEntries(Drv_FCB* fcb, bool blank) {
    for (uint32_t i = 0; fcb->keys && i < fcb->keyCount; ++i) {
        Drv_KCB& key = fcb->keys[i];
        if (blank) {
            // A record read while deleted has no entry in any key.
            buildBlankEntry(key, key.currentEntry, fcb->currentRecord);
            key.currentEntryNull = 1;
        } else {
            buildCurrentEntry(key, fcb->currentRecord);
            key.currentEntryNull = isNullEntry(key, fcb->recordBuffer) ? 1 : 0;
        }
    }
}

namespace {

// A tree change in the key the file's sequence follows may move entries of
// the position node (directly, or by passing entries to a neighbour), so the
// next step finds its place again by search.
void touchSequence(Drv_FCB* fcb, const Drv_KCB& key) {
    if (fcb->positionKey == &key) fcb->fileFlags |= VDL_FF_RESEARCH_POSITION;
}

// Takes the record's entry `old` out of the key; false when it is not there.
bool removeOld(Drv_FCB* fcb, Drv_KCB& key, NodeStore& store, const uint8_t* old) {
    if (store.header().entryCount == 0) return false;
    KeyNode buffer(store.header());
    KeyPosition at = searchEntry(store, old, false, buffer);
    if (at.status != kPositionFound || at.recordNumber != le::u32(old)) return false;
    removeAt(store, at, buffer);
    touchSequence(fcb, key);
    return true;
}

// One key's part of a record write; `changed` is set as soon as the key
// file has been written, also when a later step fails.
void maintainKey(Drv_FCB* fcb, Drv_KCB& key, KeyWrite kind, bool revived, bool& changed) {
    const uint32_t record = fcb->currentRecord;
    EntryBuffer fresh{};
    bool freshNull = false;
    if (kind != KeyWrite::Delete) {
        buildKeyEntry(key, recordOf(key), fresh, record);
        freshNull = isNullEntry(key, fcb->recordBuffer);
        // A record brought back from the deleted ones has no entries yet, so
        // it gets one in every key whatever its value.
        if (kind == KeyWrite::Change && !revived && freshNull == (key.currentEntryNull != 0) &&
            std::memcmp(fresh.data(), key.currentEntry, 4u + componentsLength(key)) == 0)
            return;
    }
    key.leafHint = 0;
    FileNodeStore store = keyTree(fcb, key);
    // The current entry is the record's own only when it carries its
    // number: after an append it still describes the record read before,
    // whose entry must not be taken out.
    const bool hadEntry = !key.currentEntryNull && !revived && le::u32(key.currentEntry) == record;
    if (kind != KeyWrite::Add && hadEntry) changed = removeOld(fcb, key, store, key.currentEntry) || changed;
    if (kind != KeyWrite::Delete) {
        if (!freshNull) {
            ensureRootBlock(store);
            changed = true;
            touchSequence(fcb, key);
            insertEntry(store, fresh.data());
        }
        std::memcpy(key.currentEntry, fresh.data(), 4u + componentsLength(key));
        key.currentEntryNull = freshNull ? 1 : 0;
    }
    keepHeaderImage(key, store);
}

}  // namespace

int32_t maintainKeys(Drv_FCB* fcb, KeyWrite kind, bool revived, bool* anyChanged) {
    if (anyChanged) *anyChanged = false;
    for (uint32_t i = 0; fcb->keys && i < fcb->keyCount; ++i) {
        Drv_KCB& key = fcb->keys[i];
        if (!maintainedKey(key)) continue;
        bool changed = false;
        int32_t err = guarded([&] { maintainKey(fcb, key, kind, revived, changed); });
        if (changed && anyChanged) *anyChanged = true;
        if (err) return err;
    }
    return 0;
}

int32_t keyOperation(driver::Call& call) {
    switch (call.code) {
        case FILE_DUPLICATEf:
        case FILE_DUPLICATEk: return duplicateOperation(call);
        case FILE_PUTfl: return putRecordByNumber(call.fcb, call.numbers[0]);
        default: return VDL_E_NOT_SERVED;
    }
}

}  // namespace vdl::keys
