#include "driver/operation_end.h"

#include "datafile/header_lock.h"

namespace vdl::datafile {

void endOperation(Drv_FCB* fcb) {
    fcb->currentOp = 0;
    for (uint32_t i = 0; fcb->keys && i < fcb->keyCount; ++i) {
        // The key header and leaf position cached during the call may be out
        // of date by the next one when other processes write the file.
        fcb->keys[i].leafHint = 0;
        fcb->keys[i].headerReadTime = 0;
    }
    if (fcb->dataHandle >= 0) releaseHeaderLock(fcb);
}

}  // namespace vdl::datafile
