#include "table/sequence_keyed_get.h"

#include <array>
#include <cstring>
#include <span>

#include "keys/key_value.h"
#include "table/sequence_state.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::keys {

namespace {

int32_t asGetError(int32_t err) { return err == VDL_E_END ? VDL_E_NOT_FOUND : err; }

// Runs one attempt, and once more when the file is shared and the record
// read does not belong to the entry that led to it (another process changed
// the file between the tree read and the record read).
template <typename Attempt>
int32_t withOneRetry(Drv_FCB* fcb, Attempt attempt) {
    fcb->fileFlags &= ~VDL_FF_CURRENT_VALID;
    try {
        int32_t err = 0;
        for (int pass = 0; pass < 2; ++pass) {
            bool fits = true;
            err = attempt(fits);
            if (!sharedFile(fcb) || fits || err == VDL_E_HELD) break;
        }
        return asGetError(err);
    } catch (const Error& e) {
        return asGetError(e.code() != 0 ? e.code() : VDL_E_ACCESS);
    }
}

}  // namespace

int32_t getByKeyValue(Drv_FCB* fcb, Drv_KCB* key) {
    if (!key || key->keyHandle < 0) return VDL_E_KEY_NOT_OPEN;
    std::array<uint8_t, kPositionEntryBytes> wanted{};
    buildKeyEntry(*key, recordOf(*key), std::span<uint8_t>(wanted), 0);
    return withOneRetry(fcb, [&](bool& fits) -> int32_t {
        refreshShared(fcb);
        FileNodeStore store = openTree(fcb, key);
        KeyNode buffer(store.header());
        KeyPosition p = searchEntry(store, wanted.data(), false, buffer);
        if (p.status != kPositionFound) return VDL_E_NOT_FOUND;
        int32_t err = 0;
        if (!sharedFile(fcb)) {
            // No other process can change the file between the tree read
            // and the record read, so there is nothing to compare.
            err = readMarked(fcb, p.recordNumber, 0);
            fits = true;
            return err;
        }
        const size_t length = store.header().entryLength;
        std::array<uint8_t, kPositionEntryBytes> found;
        std::memcpy(found.data(), buffer.entry(p.index), length);
        err = readMarked(fcb, p.recordNumber, 0);
        fits = err == 0 ? std::memcmp(key->currentEntry, found.data(), length) == 0 : err != VDL_E_NOT_FOUND;
        return err;
    });
}

int32_t getByOrdinal(Drv_FCB* fcb, Drv_KCB* key, int32_t n) {
    if (!key || key->keyHandle < 0) return VDL_E_KEY_NOT_OPEN;
    return withOneRetry(fcb, [&](bool& fits) -> int32_t {
        refreshShared(fcb);
        FileNodeStore store = openTree(fcb, key);
        if (n < 1 || static_cast<uint32_t>(n) > store.header().entryCount) return VDL_E_NOT_FOUND;
        KeyNode buffer(store.header());
        KeyPosition p = entryAtOrdinal(store, static_cast<uint32_t>(n), buffer);
        int32_t err = readMarked(fcb, p.recordNumber, 0);
        fits = err == 0 ? fcb->currentRecord == p.recordNumber : err != VDL_E_NOT_FOUND;
        return err;
    });
}

}  // namespace vdl::keys
