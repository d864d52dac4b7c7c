// The skip-memo marks: FILE_SKIPMEMO asks the next record read to leave the
// memo buffer alone, and a record read that way must not have its stored
// memo overwritten by a put.
#include "memo/memo_file.h"

namespace vdl::memo {

int32_t skipMemos(Drv_FCB* fcb) {
    fcb->fileFlags |= VDL_FF_SKIP_MEMOS;
    return 0;
}

int32_t readMemoForRecord(Drv_FCB* fcb) {
    if (firstMemo(fcb) == nullptr) return 0;
    if (fcb->fileFlags & VDL_FF_SKIP_MEMOS) {
        fcb->fileFlags |= VDL_FF_MEMOS_NOT_READ;
        return 0;
    }
    const int32_t error = readMemo(fcb);
    if (error != 0) return error;
    fcb->fileFlags &= ~VDL_FF_MEMOS_NOT_READ;
    return 0;
}

void endRecordRead(Drv_FCB* fcb) { fcb->fileFlags &= ~VDL_FF_SKIP_MEMOS; }

namespace {

int32_t writeForRecord(Drv_FCB* fcb, bool newRecord, uint32_t* oldChain) {
    Drv_MCB* memo = firstMemo(fcb);
    if (oldChain != nullptr) *oldChain = 0;
    if (memo == nullptr) return 0;
    auto write = [&] { return oldChain != nullptr ? writeMemoKeepingOld(fcb, memo, oldChain) : writeMemo(fcb, memo); };
    if (!newRecord) return (fcb->fileFlags & VDL_FF_MEMOS_NOT_READ) ? 0 : write();
    // A new record always gets a chain of its own.
    memo->firstBlock = 0;
    memo->memoChecksum = 0;
    const int32_t error = write();
    if (error != 0) return error;
    fcb->fileFlags &= ~VDL_FF_MEMOS_NOT_READ;
    return 0;
}

}  // namespace

int32_t writeMemoForRecord(Drv_FCB* fcb, bool newRecord) { return writeForRecord(fcb, newRecord, nullptr); }

int32_t writeMemoForRecordKeepingOld(Drv_FCB* fcb, bool newRecord, uint32_t* oldChain) {
    return writeForRecord(fcb, newRecord, oldChain);
}

}  // namespace vdl::memo
