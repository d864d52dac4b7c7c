// FILE_PUTfl: the program's record and memo buffers written over a record
// chosen by number. Reading that record first makes it current and gives
// every key its old entry, so the change write that follows moves exactly
// the entries whose values differ.
#include <cstring>
#include <vector>

#include "table/records.h"
#include "table/key_maintenance.h"
#include "vdl/codes.h"

namespace vdl::keys {

namespace {

// The program's buffers, kept aside while a read overwrites them.
class SavedBuffers {
public:
    explicit SavedBuffers(const Drv_FCB* fcb) : fcb_(fcb) {
        if (fcb->recordBuffer) record_.assign(fcb->recordBuffer, fcb->recordBuffer + fcb->recordLength);
        for (uint32_t i = 0; fcb->memos && i < fcb->memoCount; ++i) {
            const Drv_MCB& memo = fcb->memos[i];
            memos_.emplace_back(memo.memoBuffer ? memo.memoBuffer : "",
                                memo.memoBuffer ? memo.memoBuffer + memo.memoSize : "");
        }
    }

    void putBack() const {
        if (fcb_->recordBuffer && !record_.empty()) std::memcpy(fcb_->recordBuffer, record_.data(), record_.size());
        for (uint32_t i = 0; i < memos_.size(); ++i) {
            const Drv_MCB& memo = fcb_->memos[i];
            if (memo.memoBuffer && !memos_[i].empty()) std::memcpy(memo.memoBuffer, memos_[i].data(), memos_[i].size());
        }
    }

private:
    const Drv_FCB* fcb_;
    std::vector<uint8_t> record_;
    std::vector<std::vector<char>> memos_;
};

}  // namespace

int32_t putRecordByNumber(Drv_FCB* fcb, uint32_t n) {
    const bool hadCurrent = (fcb->fileFlags & VDL_FF_CURRENT_VALID) != 0 && fcb->currentRecord != 0;
    const uint32_t previous = fcb->currentRecord;
    SavedBuffers saved(fcb);
    // The record is named exactly: no passing over deleted records.
    const uint32_t marks = fcb->fileFlags & (VDL_FF_FORWARD | VDL_FF_BACKWARD);
    fcb->fileFlags &= ~(VDL_FF_FORWARD | VDL_FF_BACKWARD);
    int32_t err = datafile::readRecord(fcb, n);
    fcb->fileFlags |= marks;
    if (err) {
        // Leave the record that was current, with its key entries, as it was.
        if (hadCurrent) datafile::readRecord(fcb, previous);
        saved.putBack();
        return err;
    }
    saved.putBack();
    return datafile::writeRecord(fcb, datafile::RecordWrite::Change);
}

}  // namespace vdl::keys
