// The duplicate test that guards unique keys before a record is written,
// and the FILE_DUPLICATEf / FILE_DUPLICATEk operations built on it.
#include <cstring>

#include "common/le.h"
#include "keys/btree_insert.h"
#include "table/key_maintenance.h"
#include "table/key_maintenance_support.h"
#include "keys/key_value.h"
#include "vdl/codes.h"

namespace vdl::keys {

int32_t findDuplicate(Drv_FCB* fcb, Drv_KCB& key, bool putForm, bool* duplicate) {
    *duplicate = false;
    if (!uniqueKey(key) || !maintainedKey(key)) return 0;
    return guarded([&] {
        key.leafHint = 0;
        const uint32_t own = putForm ? fcb->currentRecord : 0u;
        EntryBuffer entry{};
        buildKeyEntry(key, recordOf(key), entry, own);
        // The record keeps its own value: nothing new goes into the key.
        // (The current entry is the record's own only when it carries its
        // number; after an append it still describes the record read before.)
        if (putForm && le::u32(key.currentEntry) == own && sameKeyValue(key, entry.data(), key.currentEntry)) return;
        // An all-null value is never filed, so it cannot meet another.
        if (isNullEntry(key, fcb->recordBuffer)) return;
        FileNodeStore store = keyTree(fcb, key);
        if (store.header().entryCount == 0) return;
        *duplicate = hasDuplicate(store, entry.data(), own);
    });
}

int32_t duplicateTest(Drv_FCB* fcb, KeyWrite kind) {
    if (kind == KeyWrite::Delete || fcb->keys == nullptr) return 0;
    for (uint32_t i = 0; i < fcb->keyCount; ++i) {
        bool duplicate = false;
        if (int32_t err = findDuplicate(fcb, fcb->keys[i], kind == KeyWrite::Change, &duplicate)) return err;
        if (duplicate) return VDL_E_DUPLICATE;
    }
    return 0;
}

namespace {

// The program asks about the record it has read (put form) once a record
// has been read through the file, else about a new record.
bool programPutForm(const Drv_FCB* fcb) { return (fcb->stateFlags & VDL_SF_RECORD_READ) != 0; }

}  // namespace

int32_t duplicateOperation(driver::Call& call) {
    Drv_FCB* fcb = call.fcb;
    const bool putForm = programPutForm(fcb);
    bool duplicate = false;
    if (call.code == FILE_DUPLICATEk) {
        if (call.key == nullptr) return VDL_E_NO_KEY_BLOCK;
        if (int32_t err = findDuplicate(fcb, *call.key, putForm, &duplicate)) return err;
    } else {
        for (uint32_t i = 0; fcb->keys && i < fcb->keyCount && !duplicate; ++i)
            if (int32_t err = findDuplicate(fcb, fcb->keys[i], putForm, &duplicate)) return err;
    }
    call.result = duplicate ? 1 : 0;
    return 0;
}

}  // namespace vdl::keys
