#include "table/held_writes.h"

#include <algorithm>
#include <vector>

#include "datafile/header_io.h"
#include "datafile/key_layout.h"
#include "journal/journal_write.h"
#include "keys/key_header.h"
#include "platform/platform.h"
#include "vdl/codes.h"

namespace vdl::table {

namespace {

// Tables that hold key files.
struct Holder {
    const Drv_FCB* fcb;
    bool keysHeld = false;  // a key file's changes are held, its mark set
};

// Made when the library is loaded: looked at by every call of the entry.
constinit std::vector<Holder> g_holders;

std::vector<Holder>& holders() { return g_holders; }

Holder* holderOf(const Drv_FCB* fcb) {
    for (Holder& h : holders())
        if (h.fcb == fcb) return &h;
    return nullptr;
}

bool holdingAllowed = true;
size_t mostHeldBytes = kMostHeldBytes;

// Key files whose writes may be held: those record writes keep current
// (not an index), and not a temporary key's (its file goes with the close
// and is filled again from the records).
template <class F>
void forHeldKeys(Drv_FCB* fcb, F&& f) {
    for (uint32_t i = 0; fcb->keys && i < fcb->keyCount; ++i) {
        Drv_KCB& key = fcb->keys[i];
        if (key.keyHandle > 0 && !(key.keyAttributes & VDL_KA_INDEX) && !datafile::isTemporaryKey(key)) f(key);
    }
}

// Stream mode, the files this process's alone: opened for writing and
// denying everyone else, outside a transaction. An open that denies only
// writing lets other processes read the key files, which would read them
// without the held changes (and a reader that opened first would not see
// the mark): it writes through.
bool mayHold(const Drv_FCB* fcb) {
    constexpr uint32_t against = VDL_FF_FLUSH_EACH | VDL_FF_SHARED | VDL_FF_READ_ONLY | VDL_FF_IN_TRANSACTION;
    return holdingAllowed && fcb->dataHandle >= 0 && (fcb->fileFlags & against) == 0 &&
           fcb->shareFlags == platform::kDenyAll;
}

int32_t writeMark(Drv_FCB* fcb, Drv_KCB& key, uint8_t value) {
    return journal::write(fcb, key.keyHandle, &value, 1, keys::kHeldMarkOffset);
}

size_t heldBytes(Drv_FCB* fcb) {
    size_t bytes = 0;
    forHeldKeys(fcb, [&](Drv_KCB& key) { bytes += platform::held::pendingSize(key.keyHandle); });
    return bytes;
}

// A record write is about to run: each key file not held yet gets its mark
// on disk, then is held.
int32_t startHolding(Drv_FCB* fcb) {
    if (!mayHold(fcb)) return 0;
    if (holderOf(fcb) != nullptr && heldBytes(fcb) > mostHeldBytes) {
        if (int32_t err = writeOutHeld(fcb)) return err;
    }
    if (holderOf(fcb) == nullptr) holders().push_back(Holder{fcb});
    int32_t first = 0;
    bool all = true, any = false;
    forHeldKeys(fcb, [&](Drv_KCB& key) {
        if (first == 0 && !platform::held::started(key.keyHandle)) {
            first = writeMark(fcb, key, 1);
            if (first == 0) platform::held::startPaged(key.keyHandle, keys::kBlockSize);
        }
        any = true;
        all = all && platform::held::started(key.keyHandle);
    });
    // The header may wait only while every key file is marked: a table
    // whose next open does not refuse it must have its header on disk.
    Holder* holder = holderOf(fcb);
    holder->keysHeld = first == 0 && any && all;
    return first;
}

// Operations after which the table may go on holding: record and key order
// reads, positioning, and those that write out themselves (flush and close
// answer a failure of it, and a close goes on regardless).
bool keepsHeld(uint32_t code) {
    switch (code) {
        case FILE_BOF: case FILE_EOF: case FILE_GETk: case FILE_GETfl: case FILE_GETkl: case FILE_NEXT:
        case FILE_PREV: case FILE_SKIP: case FILE_POINTERf: case FILE_POINTERk: case FILE_RECORDSf:
        case FILE_RECORDSk: case FILE_RECORDSOVER: case FILE_SETf: case FILE_SETfk: case FILE_SETfl:
        case FILE_SETk: case FILE_SETkk: case FILE_SETkl: case FILE_SETkkl: case FILE_RESETf: case FILE_RESETk:
        case FILE_POSITIONf: case FILE_POSITIONk: case FILE_REGETf: case FILE_REGETk: case FILE_DUPLICATEf:
        case FILE_DUPLICATEk: case FILE_BYTES: case FILE_SKIPMEMO: case FILE_WATCH: case FILE_HOLDf:
        case FILE_HOLDfi: case FILE_RELEASE: case FILE_STREAM: case FILE_NAME: case FILE_SEQUENCEKEY:
        case FILE_CLEAR: case DRIVER_LOCK: case DRIVER_UNLOCK: case FILE_FLUSH: case FILE_CLOSE:
        case FILE_DESTROY:
            return true;
        default:
            return false;
    }
}

}  // namespace

int32_t heldWritesBefore(Drv_FCB* fcb, uint32_t code) {
    if (fcb->dataHandle < 0) return 0;
    switch (code) {
        case FILE_ADD: case FILE_APPEND: case FILE_PUT: case FILE_DELETE: return startHolding(fcb);
        default: break;
    }
    if (holders().empty() || keepsHeld(code) || holderOf(fcb) == nullptr) return 0;
    return writeOutHeld(fcb);
}

bool holdsKeyFiles(const Drv_FCB* fcb) {
    if (holders().empty()) return false;
    const Holder* holder = holderOf(fcb);
    return holder != nullptr && holder->keysHeld;
}

int32_t writeOutHeld(Drv_FCB* fcb) {
    Holder* holder = holderOf(fcb);
    if (holder == nullptr) return 0;
    // The header first: the marks are cleared only once it counts every
    // record the key files name. Until it is written nothing else goes.
    holder->keysHeld = false;
    if (fcb->fileFlags & VDL_FF_HEADER_DIRTY) {
        if (int32_t err = datafile::writeHeader(fcb, true)) return err;
    }
    int32_t first = 0;
    bool stillHeld = false;
    auto note = [&](int32_t err) {
        if (first == 0) first = err;
    };
    forHeldKeys(fcb, [&](Drv_KCB& key) {
        if (!platform::held::started(key.keyHandle)) return;
        if (const int error = platform::held::writeOutInOrder(key.keyHandle)) {
            // Still held whole: the next write-out tries again.
            note(error > 0 && error < 19 ? error : VDL_E_ACCESS);
            stillHeld = true;
            return;
        }
        platform::held::stop(key.keyHandle);
        // A mark that stays set only makes the next open refuse the table.
        note(writeMark(fcb, key, 0));
    });
    if (!stillHeld) forgetHeld(fcb);
    return first;
}

void forgetHeld(const Drv_FCB* fcb) {
    auto& list = holders();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Holder& h) { return h.fcb == fcb; }), list.end());
}

bool setHoldingAllowed(bool allowed, size_t mostBytes) {
    const bool previous = holdingAllowed;
    holdingAllowed = allowed;
    mostHeldBytes = mostBytes != 0 ? mostBytes : kMostHeldBytes;
    return previous;
}

}  // namespace vdl::table
