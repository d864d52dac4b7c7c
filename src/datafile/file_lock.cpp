#include "datafile/file_lock.h"

#include "datafile/data_header.h"
#include "datafile/header_io.h"
#include "datafile/header_lock.h"
#include "platform/platform.h"

namespace vdl::datafile {

namespace {

// Sets or clears the lock bit in the header under the header lock and
// writes the header without a new stamp.
int32_t writeLockBit(Drv_FCB* fcb, bool locked) {
    int32_t err = refreshHeader(fcb, Refresh::Lock);
    if (err) return err;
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
