#include "datafile/file_lock.h"

#include "datafile/data_header.h"
#include "datafile/header_io.h"
#include "datafile/header_lock.h"
#include "platform/platform.h"
#include "vdl/codes.h"

namespace vdl::datafile {

namespace {

// Sets or clears the lock bit in the header under the header lock and
// writes the header without a new stamp. The owner mark stands whenever
// the bit does: it is taken before the bit is written and given back only
// once the bit is cleared, so others never take a live lock for a dead one.
int32_t writeLockBit(Drv_FCB* fcb, bool locked) {
    int32_t err = refreshHeader(fcb, Refresh::Lock);
    if (err) return err;
    const bool marks = !(fcb->fileFlags & VDL_FF_READ_ONLY);
    if (locked && marks) {
        // Another open marking the slot too does not matter; a mark that
        // cannot be had at all would let others clear a live lock.
        const int markError = platform::holdOwnerMark(fcb->dataHandle, platform::kFileLockSlot);
        if (markError != 0 && markError != platform::kEACCES) return VDL_E_ACCESS;
    }
    DataHeader h = DataHeader::decode(fcb->headerCopy);
    if (locked)
        h.fileAttributes |= kAttrLocked;
    else
        h.fileAttributes &= static_cast<uint16_t>(~kAttrLocked);
    h.encode(fcb->headerCopy);
    err = writeHeader(fcb, false);
    if (err == 0) {
        if (locked)
            fcb->fileFlags |= VDL_FF_LOCKED_HERE;
        else
            fcb->fileFlags &= ~VDL_FF_LOCKED_HERE;
    }
    if (marks && !(fcb->fileFlags & VDL_FF_LOCKED_HERE))
        platform::releaseOwnerMark(fcb->dataHandle, platform::kFileLockSlot);
    platform::flushFile(fcb->dataHandle);
    return err;
}

}  // namespace

int32_t lockFile(Drv_FCB* fcb) {
    if (!(fcb->fileFlags & VDL_FF_SHARED)) return 0;
    return writeLockBit(fcb, true);
}

int32_t unlockFile(Drv_FCB* fcb) {
    if (!(fcb->fileFlags & VDL_FF_SHARED) || !(fcb->fileFlags & VDL_FF_LOCKED_HERE)) return 0;
    return writeLockBit(fcb, false);
}

}  // namespace vdl::datafile
