#include "table/sequence_fetch.h"

#include <cstring>
#include <optional>

#include "common/le.h"
#include "datafile/data_header.h"
#include "datafile/record_prefix.h"
#include "datafile/slot_math.h"
#include "datafile/slot_window.h"
#include "table/sequence_state.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::keys {

namespace {

// Where a key-order pass landed: an entry of the tree, or nothing.
struct KeyAnswer {
    bool found = false;
    KeyPosition position;
};

class Fetch {
public:
    Fetch(Drv_FCB* fcb, FetchMode mode, int direction)
        : fcb_(fcb), mode_(mode), dir_(direction), lastOp_(fcb->lastOp), state_(SequenceState::load(fcb)) {}

    int32_t run() {
        // After FILE_SETfk the key only finds the first record; the
        // sequence itself is in file order.
        Drv_KCB* key = byKeyThenFile() ? state_.key : fcb_->sequenceKey;
        if (key && key->keyHandle < 0) return VDL_E_KEY_NOT_OPEN;
        if (byKeyThenFile() && !key) return VDL_E_KEY_NOT_OPEN;
        refreshShared(fcb_);
        if (!key || byKeyThenFile()) return fileOrder(key);
        return keyOrder(key);
    }

private:
    bool forward() const { return dir_ > 0; }

    // ---- file order ----

    int32_t fileOrder(Drv_KCB* key) {
        const RecordBounds b = recordBounds(fcb_);
        uint32_t r = 0;
        int mark = 0;
        switch (lastOp_) {
            case FILE_SETfl:
            case FILE_RESETf:
                r = state_.record;
                if (r > b.high) r = b.high;
                if (r < b.low) r = forward() ? b.low : b.high;
                mark = dir_;
                break;
            case FILE_SETf:
                r = forward() ? b.low : b.high;
                mark = dir_;
                break;
            case FILE_SETfk:
                r = recordFromKey(key, b, mark);
                break;
            default:
                if (forward()) {
                    r = state_.record + 1u;
                    if (r <= b.high) mark = 1;
                } else {
                    r = state_.record > 0 ? state_.record - 1u : 0u;
                    if (r >= b.low) mark = -1;
                }
                break;
        }
        switch (mode_) {
            case FetchMode::Read: {
                int32_t err = readMarked(fcb_, r, mark);
                if (err) return err;
                state_.record = fcb_->currentRecord;
                break;
            }
            case FetchMode::Skip: {
                int32_t err = passDeleted(r);
                if (err) return err;
                break;
            }
            case FetchMode::Peek:
                if (r == 0) return VDL_E_END;
                if (forward() ? r > b.high : r < b.low) return VDL_E_END;
                return 0;
        }
        if (byKeyThenFile()) fcb_->sequenceKey = nullptr;
        state_.invalid = false;
        state_.store(fcb_);
        return 0;
    }

    bool byKeyThenFile() const { return lastOp_ == FILE_SETfk; }

    // The file-order starting record after a search by key value.
    uint32_t recordFromKey(Drv_KCB* key, const RecordBounds& b, int& mark) {
        FileNodeStore store = openTree(fcb_, key);
        KeyNode buffer(store.header());
        uint8_t* entry = state_.editEntry();
        le::put32(entry, 0);
        KeyPosition p = searchEntry(store, entry, false, buffer);
        if (forward()) {
            mark = 1;
            return p.status == kPositionPastEnd ? 0 : p.recordNumber;
        }
        uint32_t r = 0;
        if (p.status == kPositionPastEnd)
            r = b.high;
        else if (p.status == kPositionFound)
            r = p.recordNumber;
        else
            r = p.recordNumber - 1u;
        mark = r != 0 ? -1 : 0;
        return r;
    }

    // Skip mode in file order: the first record from r on, in the fetch's
    // direction, that is not deleted (deleted ones count when visible).
    int32_t passDeleted(uint32_t r) {
        const datafile::DataHeader h = datafile::DataHeader::decode(fcb_->headerCopy);
        const bool visible = (fcb_->fileFlags & VDL_FF_DELETED_VISIBLE) != 0;
        for (;;) {
            if (r == 0 || r > h.recordCount) return VDL_E_END;
            uint8_t prefix[datafile::kPrefixSize];
            int64_t at = datafile::recordOffset(h.dataOffset, h.slotLength, r);
            platform::IoResult io = platform::readAt(fcb_->dataHandle, prefix, sizeof prefix, static_cast<uint64_t>(at));
            if (io.error != 0 || io.bytes != sizeof prefix) return VDL_E_END;
            if (visible || !datafile::RecordPrefix::decode(prefix).deleted()) break;
            r = forward() ? r + 1u : r - 1u;
        }
        state_.record = r;
        return 0;
    }

    // ---- key order ----

    int32_t keyOrder(Drv_KCB* key) {
        int32_t err = keyPass(key, false);
        if (err == VDL_E_NOT_FOUND || err == kRecheck) err = keyPass(key, true);
        return err == kRecheck ? 0 : err;
    }

    static constexpr int32_t kRecheck = -100;

    // One pass of a key-order fetch. In read mode a first pass answers
    // kRecheck when the record read does not fit the entry that led to it.
    int32_t keyPass(Drv_KCB* key, bool recheck) {
        FileNodeStore store = openTree(fcb_, key);
        const KeyHeader& h = store.header();
        const size_t entryLength = h.entryLength;
        KeyNode buffer(h);
        buffer.load(fcb_->nodeCache);
        copyKept_ = false;
        if (recheck) state_.invalid = true;

        KeyAnswer a;
        switch (lastOp_) {
            case FILE_SETkl:
                if (state_.record != 0) {
                    if (h.entryCount == 0) return VDL_E_END;
                    uint32_t n = state_.record < h.entryCount ? state_.record : h.entryCount;
                    a.position = entryAtOrdinal(store, n, buffer);
                    a.found = true;
                    break;
                }
                [[fallthrough]];
            case FILE_SETk:
                a.found = forward() ? firstEntry(store, a.position, buffer) : lastEntry(store, a.position, buffer);
                break;
            case FILE_SETkk:
                if (!forward()) le::put32(state_.editEntry(), 0x7FFFFFFFu);
                a = searchStart(store, buffer);
                break;
            case FILE_SETkkl:
            case FILE_RESETk:
                a = searchStart(store, buffer);
                break;
            default:
                a = step(store, key, buffer);
                break;
        }

        if (!a.found) return VDL_E_END;
        const uint8_t* answerEntry = buffer.entry(a.position.index);
        if (mode_ == FetchMode::Peek) return 0;
        if (mode_ == FetchMode::Read) {
            int32_t err = readMarked(fcb_, a.position.recordNumber, 0);
            // In a file no other process writes, nothing can have deleted the
            // record since the entry was read: the key is damaged, and that
            // must not look like the end of the sequence.
            if (err == VDL_E_NOT_FOUND && !sharedFile(fcb_)) return VDL_E_BAD_KEY;
            if (err == VDL_E_NOT_FOUND) return recheck ? VDL_E_END : VDL_E_NOT_FOUND;
            if (err) return err;
            if (!recheck && sharedFile(fcb_) &&
                std::memcmp(key->currentEntry, answerEntry, entryLength) != 0)
                return kRecheck;
        }
        if (mode_ == FetchMode::Read) prefetchNext(buffer, a.position.index);
        state_.key = key;
        uint8_t* entry = state_.editEntry();
        std::memset(entry, 0, kPositionEntryBytes);
        std::memcpy(entry, answerEntry, entryLength);
        state_.record = mode_ == FetchMode::Read ? fcb_->currentRecord : a.position.recordNumber;
        state_.node = a.position.node;
        state_.index = a.position.index;
        state_.invalid = false;
        state_.store(fcb_, copyKept_ ? nullptr : buffer.data());
        return 0;
    }

    // The record of the entry after `index` in the direction of the
    // sequence, when it is in the same node: the next step will read it.
    void prefetchNext(const KeyNode& buffer, uint32_t index) {
        const uint32_t count = buffer.count();
        if (forward() ? index + 1u >= count : index == 0 || index > count) return;
        datafile::records::prefetchRecord(fcb_, buffer.number(forward() ? index + 1u : index - 1u));
    }

    // After a search for the position entry: forwards the entry found,
    // backwards an exact match or else the entry before.
    KeyAnswer searchStart(FileNodeStore& store, KeyNode& buffer) {
        KeyAnswer a;
        a.position = searchEntry(store, state_.entry(), false, buffer);
        if (forward())
            a.found = a.position.status != kPositionPastEnd;
        else
            a.found = a.position.status == kPositionFound || stepBackward(store, a.position, buffer);
        return a;
    }

    // Whether the node copy can be stepped in: it is a position in this
    // key's tree not flagged as changed, and in a shared file it is what
    // the key file holds now.
    bool copyStillHolds(FileNodeStore& store, Drv_KCB* key, const KeyNode& buffer) {
        const KeyHeader& h = store.header();
        if (state_.invalid || state_.key != key) return false;
        if (state_.node > h.nodeCount || state_.index >= buffer.count()) return false;
        if (sharedFile(fcb_)) {
            KeyNode now(h);
            store.readNode(state_.node, now);
            if (std::memcmp(now.data(), buffer.data(), kBlockSize) != 0) return false;
        }
        return true;
    }

    KeyAnswer step(FileNodeStore& store, Drv_KCB* key, KeyNode& buffer) {
        const bool ontoSkipped = lastOp_ == FILE_SKIP && mode_ == FetchMode::Read;
        KeyAnswer a;
        if (state_.node == 0) return a;  // no fetch has stood anywhere yet
        if (!copyStillHolds(store, key, buffer)) {
            // Find the old position again: the entry itself when it is
            // still there, else the place it would take. The node copy
            // shows the entry the position stood on (a positioning since
            // may have put its argument into the position entry).
            std::array<uint8_t, kPositionEntryBytes> old;
            std::memcpy(old.data(), state_.entry(), kPositionEntryBytes);
            if (state_.index < buffer.count()) std::memcpy(old.data(), buffer.entry(state_.index), buffer.entryLength());
            a.position = searchEntry(store, old.data(), false, buffer);
            const bool exact = a.position.status == kPositionFound && le::u32(old.data()) != 0;
            if (exact && ontoSkipped) {
                a.found = true;
            } else if (exact) {
                a.found = forward() ? stepForward(store, a.position, buffer) : stepBackward(store, a.position, buffer);
            } else if (forward()) {
                a.found = a.position.status != kPositionPastEnd;
            } else {
                a.found = stepBackward(store, a.position, buffer);
            }
            return a;
        }
        a.position.status = kPositionFound;
        a.position.node = state_.node;
        a.position.index = state_.index;
        a.position.recordNumber = buffer.number(state_.index);
        // A step that stays inside the node keeps the buffer as the control
        // block's copy holds it, so the copy need not be written back.
        copyKept_ = ontoSkipped || (forward() ? state_.index + 1u < buffer.count() : state_.index > 0);
        if (ontoSkipped)
            a.found = true;
        else
            a.found = forward() ? stepForward(store, a.position, buffer) : stepBackward(store, a.position, buffer);
        return a;
    }

    Drv_FCB* fcb_;
    FetchMode mode_;
    int dir_;
    uint32_t lastOp_;
    SequenceState state_;
    bool copyKept_ = false;  // the node buffer still equals the control block's copy
};

}  // namespace

int32_t fetch(Drv_FCB* fcb, FetchMode mode, int direction) {
    int32_t err = 0;
    try {
        err = Fetch(fcb, mode, direction).run();
    } catch (const Error& e) {
        err = e.code() != 0 ? e.code() : VDL_E_ACCESS;
    }
    fcb->fileFlags &= ~(VDL_FF_FORWARD | VDL_FF_BACKWARD);
    return err == VDL_E_NOT_FOUND ? VDL_E_END : err;
}

}  // namespace vdl::keys
