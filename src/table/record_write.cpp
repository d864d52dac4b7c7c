// Writing records: add, append, change and delete.
//
// The order of the writes is chosen so that a failure at any of them leaves
// a file whose header, deleted chain and memo chains agree with the slots:
//
//   1. All checks and the duplicate test; nothing is written.
//   2. The memo's new chain (add, append, change) is written beside the old
//      one, which stays the record's own (memo::writeMemoKeepingOld).
//   3. The slot (or, for a delete, the 5-byte prefix) is written. Before a
//      change the old slot is read, so that it can be put back.
//   4. The keys are maintained, the deleted chain is mended (revival), the
//      header is written.
//   5. Only then the chain the record no longer names is freed: the old
//      memo of a change, the memo of a deleted record.
//
// When a write in 3 or 4 fails and no key file changed yet, the slot goes
// back to what it held (a new slot at the end is cut off again) and the new
// memo chain is freed: the file reads as before the operation. When a key
// file did change, the record stays as written (the keys name it) and the
// header is not rewritten. The header in memory always returns to its state
// before the operation on a failure, so it never claims a record the disk
// does not hold.
#include <cstring>
#include <vector>

#include "common/file_error.h"
#include "common/scratch.h"
#include "datafile/header_io.h"
#include "datafile/header_lock.h"
#include "datafile/record_chain.h"
#include "datafile/record_hold.h"
#include "datafile/record_prefix.h"
#include "datafile/record_slots.h"
#include "table/records.h"
#include "datafile/slot_window.h"
#include "journal/journal_write.h"
#include "journal/written_files.h"
#include "table/held_writes.h"
#include "table/key_maintenance.h"
#include "memo/memo_file.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::datafile {

using records::flagSet;

namespace {

// The old slot of a changed record, kept to put it back. One buffer for the
// process (callers hold the driver lock); it only ever grows.
std::vector<uint8_t>& oldSlotBuffer() {
    static std::vector<uint8_t> buffer;
    return buffer;
}

int32_t readError(int32_t error) { return error == VDL_E_SHORT_READ ? error : fileError(error); }

class RecordWriter {
public:
    RecordWriter(Drv_FCB* fcb, RecordWrite kind) : fcb_(fcb), kind_(kind) {}
    int32_t run();

private:
    bool adding() const { return kind_ == RecordWrite::Add || kind_ == RecordWrite::Append; }
    int32_t actOnCurrent();
    int32_t takeSlot();
    int32_t writeSlot();
    int32_t finish();
    bool headerDue() const;
    int32_t writeHeaderNow();
    bool restoreSlot();
    int32_t fail(int32_t error);
    void undoMemory(bool slotKept);

    Drv_FCB* fcb_;
    RecordWrite kind_;
    DataHeader h_;

    // State before the operation.
    uint8_t savedHeader_[kHeaderSize] = {};
    uint8_t savedPrefix_[kPrefixSize] = {};
    uint8_t diskPrefix_[kPrefixSize] = {};  // prefix to put back on disk
    uint32_t savedCurrent_ = 0;
    uint32_t savedFlags_ = 0;
    uint32_t savedHeld_ = 0;
    uint32_t savedMemoFirst_ = 0;
    uint16_t savedMemoChecksum_ = 0;

    bool revived_ = false;
    uint32_t revivedLink_ = 0;
    bool newSlot_ = false;
    bool reused_ = false;
    bool oldSlotRead_ = false;
    uint32_t deletedChain_ = 0;  // delete: the record's memo chain
    uint32_t oldChain_ = 0;      // change: the memo chain replaced
    uint32_t newChain_ = 0;      // the memo chain this operation wrote
    bool slotTouched_ = false;   // a write of the slot was attempted
    bool keysChanged_ = false;
    bool headerTouched_ = false;  // a write of the header was attempted
};

int32_t RecordWriter::run() {
    if (flagSet(fcb_, VDL_FF_READ_ONLY)) return VDL_E_ACCESS;
    // An append in stream mode is meant for a file nobody else writes.
    if (!(kind_ == RecordWrite::Append && !flagSet(fcb_, VDL_FF_FLUSH_EACH))) {
        const int32_t error = refreshHeader(fcb_, Refresh::Lock);
        if (error != 0) return error;
    }
    std::memcpy(savedHeader_, fcb_->headerCopy, kHeaderSize);
    std::memcpy(savedPrefix_, fcb_->currentPrefix, kPrefixSize);
    savedCurrent_ = fcb_->currentRecord;
    savedFlags_ = fcb_->fileFlags;
    savedHeld_ = fcb_->heldRecord;
    if (Drv_MCB* memo = memo::firstMemo(fcb_)) {
        savedMemoFirst_ = memo->firstBlock;
        savedMemoChecksum_ = memo->memoChecksum;
    }
    h_ = records::header(fcb_);
    fcb_->reclaimNext = 0;
    try {
        const int32_t error = adding() ? takeSlot() : actOnCurrent();
        if (error != 0) return error < 0 ? 0 : fail(error);
        return finish();
    } catch (...) {
        // Reported to the runtime deep down: the header in memory goes
        // back to what the disk holds.
        std::memcpy(fcb_->headerCopy, savedHeader_, kHeaderSize);
        fcb_->reclaimNext = 0;
        throw;
    }
}

// Change and delete: checks on the current record and its new prefix.
// Answers -1 for a delete of a record that is already deleted (nothing to do).
int32_t RecordWriter::actOnCurrent() {
    const bool current = flagSet(fcb_, VDL_FF_CURRENT_VALID);
    const bool visible = flagSet(fcb_, VDL_FF_DELETED_VISIBLE);
    const size_t slot = h_.slotLength;
    if (current && kind_ == RecordWrite::Change) {
        // The slot as it stands, to put back should the write fail; in a
        // shared file its prefix is also the one to act on.
        std::vector<uint8_t>& old = oldSlotBuffer();
        if (old.size() < slot) old.resize(slot);
        const std::optional<int32_t> at = records::slotPosition(fcb_, fcb_->currentRecord);
        const platform::IoResult r = at ? platform::readAt(fcb_->dataHandle, old.data(), slot, static_cast<uint64_t>(*at))
                                        : platform::IoResult{0, platform::kEINVAL};
        if (r.error != 0 || r.bytes != slot) {
            if (fcb_->watchRecord != 0 && fcb_->watchRecord == fcb_->currentRecord) return VDL_E_BAD_HEADER;
            return r.error != 0 ? fileError(r.error) : VDL_E_SHORT_READ;
        }
        oldSlotRead_ = true;
        if (flagSet(fcb_, VDL_FF_SHARED)) std::memcpy(fcb_->currentPrefix, old.data(), kPrefixSize);
    } else if (current && flagSet(fcb_, VDL_FF_SHARED)) {
        const int32_t error = records::readPrefix(fcb_, fcb_->currentRecord, fcb_->currentPrefix);
        if (error != 0) return readError(error);
    }
    if (!current) return VDL_E_END;
    std::memcpy(diskPrefix_, fcb_->currentPrefix, kPrefixSize);
    if (fcb_->heldRecord == fcb_->currentRecord) diskPrefix_[0] &= static_cast<uint8_t>(~kStatusHeld);
    if (oldSlotRead_) std::memcpy(oldSlotBuffer().data(), diskPrefix_, kPrefixSize);

    RecordPrefix p = RecordPrefix::decode(fcb_->currentPrefix);
    if (p.deleted()) {
        if (!visible) return VDL_E_END;
        // Already on the deleted chain: it must not go on it twice.
        if (kind_ == RecordWrite::Delete) {
            fcb_->fileFlags &= ~VDL_FF_CURRENT_VALID;
            return -1;
        }
        p.recordStatus &= static_cast<uint8_t>(~kStatusDeleted);
        revivedLink_ = p.recordLink;
        p.recordLink = 0;
        --h_.deletedCount;
        revived_ = true;
    }
    if (p.held()) {
        if (fcb_->heldRecord == 0) {
            // Another process holds it, unless that process has died.
            if (!visible && !holderGone(fcb_, fcb_->currentRecord)) return VDL_E_ACCESS;
            p.recordStatus &= static_cast<uint8_t>(~kStatusHeld);
        }
    }
    if (kind_ == RecordWrite::Change && fcb_->watchRecord != 0 && fcb_->watchRecord == fcb_->currentRecord) {
        fcb_->watchRecord = 0;
        if (fcb_->watchCopy != nullptr &&
            std::memcmp(oldSlotBuffer().data() + kPrefixSize, fcb_->watchCopy, fcb_->recordLength) != 0) {
            p.encode(fcb_->currentPrefix);
            return VDL_E_WATCH_CHANGED;
        }
    }
    if (kind_ == RecordWrite::Delete) {
        p.recordStatus |= kStatusDeleted;
        if (memo::firstMemo(fcb_) != nullptr) deletedChain_ = p.recordLink;
        p.recordLink = h_.firstDeleted;
        h_.firstDeleted = fcb_->currentRecord;
        ++h_.deletedCount;
    } else {
        p.recordStatus |= kStatusChanged;
    }
    p.encode(fcb_->currentPrefix);
    return writeSlot();
}

// Add and append: the record's number, from the deleted chain or new.
int32_t RecordWriter::takeSlot() {
    // A live record's link names its memo; the memo write sets it.
    RecordPrefix fresh{kStatusAdded, 0};
    fresh.encode(fcb_->currentPrefix);
    if ((fcb_->declAttributes & VDL_DA_REUSE) && h_.firstDeleted != 0) {
        uint8_t head[kPrefixSize];
        if (records::readPrefix(fcb_, h_.firstDeleted, head) == 0 && (head[0] & kStatusDeleted)) {
            std::memcpy(diskPrefix_, head, kPrefixSize);
            fcb_->reclaimNext = RecordPrefix::decode(head).recordLink;
            fcb_->currentRecord = h_.firstDeleted;
            reused_ = true;
        }
    }
    if (!reused_) {
        if (h_.recordCount == UINT32_MAX) return VDL_E_ACCESS;
        ++h_.recordCount;
        fcb_->currentRecord = h_.recordCount;
        newSlot_ = true;
    }
    return writeSlot();
}

// From the duplicate test to the slot on disk.
int32_t RecordWriter::writeSlot() {
    const uint32_t n = fcb_->currentRecord;
    if (kind_ != RecordWrite::Delete && kind_ != RecordWrite::Append) {
        const int32_t error = keys::duplicateTest(fcb_, kind_ == RecordWrite::Add ? keys::KeyWrite::Add : keys::KeyWrite::Change);
        if (error != 0) return error;
    }
    if (h_.highestLive == 0 || n > h_.highestLive) h_.highestLive = n;
    if (h_.lowestLive == 0 || n < h_.lowestLive) h_.lowestLive = n;
    // Key and memo code may read the counters.
    records::storeHeader(fcb_, h_);

    if (fcb_->heldRecord != 0) {
        clearHoldMark(fcb_);
        fcb_->currentPrefix[0] &= static_cast<uint8_t>(~kStatusHeld);
    }
    fcb_->fileFlags &= ~VDL_FF_HOLD_REQUESTED;

    if (kind_ != RecordWrite::Delete) {
        const uint32_t before = memo::recordMemoPointer(fcb_);
        const int32_t error = memo::writeMemoForRecordKeepingOld(fcb_, adding(), &oldChain_);
        if (error != 0) return error;
        const uint32_t after = memo::recordMemoPointer(fcb_);
        if (after != before || (adding() && after != 0)) newChain_ = after;
    }

    const std::optional<int32_t> at = records::slotPosition(fcb_, n);
    if (!at) {
        fail(VDL_E_ACCESS);
        Vdl$rterr(0, nullptr);  // throws
    }
    slotTouched_ = true;
    if (kind_ == RecordWrite::Delete)
        return journal::write(fcb_, fcb_->dataHandle, fcb_->currentPrefix, kPrefixSize, static_cast<uint64_t>(*at));

    // The program's buffer is never converted in place: the stored form is
    // built in the scratch buffer and goes out in one write.
    const size_t slot = kPrefixSize + fcb_->recordLength;
    uint8_t* image = scratch(slot);
    std::memcpy(image, fcb_->currentPrefix, kPrefixSize);
    std::memcpy(image + kPrefixSize, fcb_->recordBuffer, fcb_->recordLength);
    records::programToStored(fcb_, image + kPrefixSize);
    const int32_t error = journal::write(fcb_, fcb_->dataHandle, image, slot, static_cast<uint64_t>(*at));
    if (error == 0 && adding() && flagSet(fcb_, VDL_FF_WATCH_NEXT) && fcb_->watchCopy != nullptr)
        std::memcpy(fcb_->watchCopy, image + kPrefixSize, fcb_->recordLength);
    return error;
}

bool RecordWriter::headerDue() const {
    return kind_ != RecordWrite::Change || keysChanged_ || revived_ || flagSet(fcb_, VDL_FF_MAINTAIN_TIME);
}

int32_t RecordWriter::writeHeaderNow() {
    if (reused_) {
        h_.firstDeleted = fcb_->reclaimNext;
        fcb_->reclaimNext = 0;
        --h_.deletedCount;
    }
    records::storeHeader(fcb_, h_);
    // An append's header is written at the next flush or close; a new
    // record's, while the key files are held, with them (a killed process
    // leaves their marks, and the key build counts the records again).
    const bool heldAdd = kind_ == RecordWrite::Add && newSlot_ && table::holdsKeyFiles(fcb_);
    if (!flagSet(fcb_, VDL_FF_FLUSH_EACH) && (kind_ == RecordWrite::Append || heldAdd)) {
        fcb_->fileFlags |= VDL_FF_HEADER_DIRTY;
        return 0;
    }
    headerTouched_ = true;
    return writeHeader(fcb_, true);
}

// After the slot: live bounds, keys, the deleted chain, the header.
int32_t RecordWriter::finish() {
    const uint32_t n = fcb_->currentRecord;
    if (kind_ == RecordWrite::Delete) records::moveLiveBounds(fcb_, h_, n);
    records::storeHeader(fcb_, h_);
    if (kind_ != RecordWrite::Append) {
        const keys::KeyWrite kw = kind_ == RecordWrite::Add      ? keys::KeyWrite::Add
                                  : kind_ == RecordWrite::Change ? keys::KeyWrite::Change
                                                                 : keys::KeyWrite::Delete;
        const int32_t error = keys::maintainKeys(fcb_, kw, revived_, &keysChanged_);
        if (error != 0) return fail(error);
    }
    if (kind_ == RecordWrite::Delete) {
        fcb_->fileFlags &= ~VDL_FF_CURRENT_VALID;
    } else {
        fcb_->fileFlags |= VDL_FF_CURRENT_VALID;
    }
    if (revived_) {
        const int32_t error = records::unlinkDeleted(fcb_, h_, n, revivedLink_);
        if (error != 0) return fail(readError(error));
    }
    // In flush mode the operation's end flushes the files it wrote
    // (journal/written_files.h); a disk may keep any of the writes made
    // since a flush, so two orders are made to hold by flushing earlier.
    // The header counts a record, or takes one into or out of the deleted
    // chain, only once the slot is on disk: a header kept without its slot
    // would count a record that is not there, or chain a live one.
    if (headerDue() && (kind_ != RecordWrite::Change || revived_) && flagSet(fcb_, VDL_FF_FLUSH_EACH))
        journal::written::flushNow(fcb_->dataHandle);
    if (headerDue()) {
        const int32_t error = writeHeaderNow();
        if (error != 0) return fail(error);
    }
    // A chain is freed only once the record that no longer names it is on
    // disk: otherwise the disk might keep the freeing and lose the record.
    if ((oldChain_ != 0 || deletedChain_ != 0) && flagSet(fcb_, VDL_FF_FLUSH_EACH))
        journal::written::flushNow(fcb_->dataHandle);

    // The record on disk no longer names these chains.
    if (oldChain_ != 0) memo::freeMemoChain(fcb_, oldChain_);
    if (deletedChain_ != 0) memo::freeMemoChain(fcb_, deletedChain_);
    if (adding() && flagSet(fcb_, VDL_FF_WATCH_NEXT)) {
        fcb_->watchRecord = n;
    } else {
        fcb_->watchRecord = 0;
    }
    if (kind_ != RecordWrite::Change) fcb_->fileFlags &= ~VDL_FF_WATCH_NEXT;
    return 0;
}

// Puts the slot back as it was before the operation; true when the disk
// holds the old state again.
bool RecordWriter::restoreSlot() {
    const std::optional<int32_t> at = records::slotPosition(fcb_, fcb_->currentRecord);
    if (!at) return false;
    const uint64_t offset = static_cast<uint64_t>(*at);
    if (newSlot_) return platform::truncateFile(fcb_->dataHandle, offset) == 0;
    if (kind_ == RecordWrite::Change) {
        if (!oldSlotRead_) return false;
        return journal::write(fcb_, fcb_->dataHandle, oldSlotBuffer().data(), h_.slotLength, offset) == 0;
    }
    return journal::write(fcb_, fcb_->dataHandle, diskPrefix_, kPrefixSize, offset) == 0;
}

int32_t RecordWriter::fail(int32_t error) {
    bool slotKept = false;
    if (slotTouched_) slotKept = keysChanged_ || !restoreSlot();
    if (slotKept) {
        // The record stays as written: what it no longer names is freed.
        if (oldChain_ != 0) memo::freeMemoChain(fcb_, oldChain_);
        if (deletedChain_ != 0) memo::freeMemoChain(fcb_, deletedChain_);
    } else if (newChain_ != 0) {
        memo::freeMemoChain(fcb_, newChain_);
    }
    undoMemory(slotKept);
    return error;
}

void RecordWriter::undoMemory(bool slotKept) {
    std::memcpy(fcb_->headerCopy, savedHeader_, kHeaderSize);
    if (headerTouched_) {
        // A short header write leaves part of the new header on disk.
        writeHeader(fcb_, false);
        fcb_->fileFlags = (fcb_->fileFlags & ~VDL_FF_HEADER_DIRTY) | (savedFlags_ & VDL_FF_HEADER_DIRTY);
    }
    fcb_->reclaimNext = 0;
    if (slotKept) {
        if (kind_ == RecordWrite::Delete) fcb_->fileFlags &= ~VDL_FF_CURRENT_VALID;
        if (newSlot_) {
            // The header on disk does not count the slot: nothing to keep.
            fcb_->fileFlags &= ~VDL_FF_CURRENT_VALID;
        }
        return;
    }
    std::memcpy(fcb_->currentPrefix, savedPrefix_, kPrefixSize);
    if (fcb_->heldRecord == 0 && savedHeld_ != 0) fcb_->currentPrefix[0] &= static_cast<uint8_t>(~kStatusHeld);
    if (Drv_MCB* memo = memo::firstMemo(fcb_)) {
        memo->firstBlock = savedMemoFirst_;
        memo->memoChecksum = savedMemoChecksum_;
    }
    if (adding()) {
        fcb_->currentRecord = savedCurrent_;
        fcb_->fileFlags &= ~VDL_FF_CURRENT_VALID;
    } else {
        fcb_->fileFlags = (fcb_->fileFlags & ~VDL_FF_CURRENT_VALID) | (savedFlags_ & VDL_FF_CURRENT_VALID);
    }
}

}  // namespace

int32_t writeRecord(Drv_FCB* fcb, RecordWrite kind) {
    // Whatever the writer changes in the file (slot, prefix, a slot cut
    // off again), the read-ahead no longer holds it, also when it throws.
    struct Stale {
        const Drv_FCB* fcb;
        ~Stale() { records::staleSlotWindow(fcb); }
    } stale{fcb};
    records::staleSlotWindow(fcb);
    return RecordWriter(fcb, kind).run();
}

}  // namespace vdl::datafile
