#include "table/sequence_counts.h"

#include <array>
#include <cstring>

#include "common/le.h"
#include "table/sequence_state.h"
#include "vdl/codes.h"

namespace vdl::keys {

int32_t keyEntryCount(Drv_FCB* fcb, Drv_KCB* key, uint32_t* count) {
    *count = 0;
    FileNodeStore store = openTree(fcb, key);
    *count = store.header().entryCount;
    return 0;
}

int32_t currentOrdinal(Drv_FCB* fcb, Drv_KCB* key, uint32_t* ordinal) {
    *ordinal = 0;
    if (!hasCurrentRecord(fcb)) return 0;
    refreshShared(fcb);
    FileNodeStore store = openTree(fcb, key);
    const KeyHeader& h = store.header();
    *ordinal = h.entryCount;
    if (h.entryCount == 0 || key->currentEntryNull) return 0;
    // The record's own entry is its key value with its record number; the
    // search finds it exactly, and its place is counted leaf by leaf.
    std::array<uint8_t, kPositionEntryBytes> entry{};
    std::memcpy(entry.data(), key->currentEntry, h.entryLength);
    le::put32(entry.data(), fcb->currentRecord);
    KeyNode buffer(h);
    KeyPosition p = searchEntry(store, entry.data(), false, buffer);
    if (p.status == kPositionFound) *ordinal = ordinalOf(store, p);
    return 0;
}

}  // namespace vdl::keys
