#include "table/pack_copy.h"

#include <cstring>
#include <vector>

#include "datafile/data_header.h"
#include "datafile/record_prefix.h"
#include "datafile/record_slots.h"
#include "memo/memo_file.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::table::pack {

namespace {

constexpr uint32_t kProgressEvent = 0xA240;

// What a memo copy changes in the table's blocks, put back when it ends,
// also when the memo layer throws: the prefix of the current record, the
// file's own memo block, and the file's flags and attributes.
class MemoCopyScope {
public:
    explicit MemoCopyScope(Drv_FCB* fcb) : fcb_(fcb), own_(fcb->memos[0]), flags_(fcb->fileFlags),
                                           attributes_(fcb->declAttributes) {
        std::memcpy(prefix_, fcb->currentPrefix, sizeof prefix_);
        // Memo text goes over as it is stored: no translation from and back to
        // the OEM set, which would turn characters without a counterpart into
        // '?'. The new memo file is flushed once when it is complete and is
        // no part of a transaction, so no flush and no before-image per write.
        fcb->declAttributes &= static_cast<uint8_t>(~VDL_DA_OEM);
        fcb->fileFlags &= ~(VDL_FF_FLUSH_EACH | VDL_FF_IN_TRANSACTION);
    }
    ~MemoCopyScope() {
        fcb_->memos[0] = own_;
        fcb_->fileFlags = flags_;
        fcb_->declAttributes = attributes_;
        std::memcpy(fcb_->currentPrefix, prefix_, sizeof prefix_);
    }
    MemoCopyScope(const MemoCopyScope&) = delete;
    MemoCopyScope& operator=(const MemoCopyScope&) = delete;

private:
    Drv_FCB* fcb_;
    Drv_MCB own_;
    uint32_t flags_;
    uint8_t attributes_;
    uint8_t prefix_[datafile::kPrefixSize];
};

// Reads the memo the slot's prefix names with the file's own memo block
// and writes it whole at the end of the new memo file; the slot's prefix
// then names the new chain. The program's memo buffer is not touched: both
// blocks work on `text`.
int32_t copyMemo(Drv_FCB* fcb, Drv_MCB* target, std::vector<char>& text, uint8_t* slot) {
    MemoCopyScope scope(fcb);
    Drv_MCB& own = fcb->memos[0];
    std::memcpy(fcb->currentPrefix, slot, datafile::kPrefixSize);
    own.memoBuffer = text.data();
    if (int32_t err = memo::readMemo(fcb, &own)) return err;
    target->memoBuffer = text.data();
    target->firstBlock = 0;  // nothing remembered: the memo is written in full
    target->memoChecksum = 0;
    if (int32_t err = memo::writeMemo(fcb, target)) return err;
    std::memcpy(slot, fcb->currentPrefix, datafile::kPrefixSize);
    return 0;
}

// The progress event, with the driver's lock kept. A table that is not
// open in the program is marked open for the event, as a build marks it.
// Answers 0 to go on, 93 when the program asked to stop, -1 when it closed
// the table (or destroyed its blocks: then nothing of them is touched).
int32_t raiseProgress(Drv_FCB* fcb, uint32_t slotIndex, uint32_t slots) {
    const uint32_t hundredth = slots / 100 != 0 ? slots / 100 : 1;
    fcb->progressPercent = static_cast<uint16_t>(slotIndex / hundredth + 1);
    fileObject* const file = fcb->fileObject;
    const uint32_t operation = fcb->currentOp;
    const bool markedHere = (fcb->stateFlags & VDL_SF_OPEN) == 0;
    if (markedHere) fcb->stateFlags |= VDL_SF_OPEN;
    const int32_t answer = Wsl$DoEvent(kProgressEvent, 0);
    if (file != nullptr && file->block != fcb) return VDL_E_GAVE_UP;
    fcb->currentOp = operation;
    if ((fcb->stateFlags & VDL_SF_OPEN) == 0 || fcb->dataHandle < 0) return VDL_E_GAVE_UP;
    if (markedHere) fcb->stateFlags &= ~VDL_SF_OPEN;
    return answer != 0 ? VDL_E_CANCELLED : 0;
}

}  // namespace

int32_t progressMask(int16_t setting) {
    return static_cast<int16_t>((static_cast<int32_t>(setting) - 1) * 256 + 127);
}

int32_t copyLiveRecords(Drv_FCB* fcb, const CopyTarget& target, uint32_t* copied) {
    *copied = 0;
    const datafile::DataHeader h = datafile::records::header(fcb);
    if (h.slotLength < datafile::kPrefixSize) return VDL_E_BAD_HEADER;
    const bool deferred = (fcb->stateFlags & VDL_SF_DEFERRED_RUN) != 0;
    const uint32_t mask = static_cast<uint32_t>(progressMask(fcb->progressInterval));
    std::vector<uint8_t> slot(h.slotLength);
    std::vector<char> text(target.memo != nullptr ? fcb->memos[0].memoSize : 0);
    uint32_t count = 0;
    for (uint32_t i = 0; i < h.recordCount; ++i) {
        const uint64_t from = h.dataOffset + uint64_t{i} * h.slotLength;
        const platform::IoResult r = platform::readAt(fcb->dataHandle, slot.data(), slot.size(), from);
        if (r.error != 0 || r.bytes != slot.size()) return VDL_E_BAD_HEADER;
        if (slot[0] & datafile::kStatusDeleted) continue;
        slot[0] &= static_cast<uint8_t>(~datafile::kStatusHeld);
        if (target.memo != nullptr && !text.empty() && datafile::RecordPrefix::decode(slot.data()).recordLink != 0) {
            if (int32_t err = copyMemo(fcb, target.memo, text, slot.data())) return err;
        }
        const uint64_t to = h.dataOffset + uint64_t{count} * h.slotLength;
        const platform::IoResult w = platform::writeAt(target.dataHandle, slot.data(), slot.size(), to);
        if (w.error != 0 || w.bytes != slot.size()) return VDL_E_BAD_HEADER;
        *copied = ++count;
        if (deferred && (count & mask) == 0) {
            if (int32_t answer = raiseProgress(fcb, i, h.recordCount)) return answer;
        }
    }
    return 0;
}

}  // namespace vdl::table::pack
