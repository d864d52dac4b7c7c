#include "table/table_flush.h"

#include "datafile/header_io.h"
#include "memo/memo_file.h"
#include "platform/platform.h"

namespace vdl::datafile {

int32_t flushTable(Drv_FCB* fcb) {
    fcb->fileFlags |= VDL_FF_FLUSH_EACH;
    if (fcb->dataHandle < 0) return 0;
    if (fcb->fileFlags & VDL_FF_HEADER_DIRTY) writeHeader(fcb, true);
    platform::flushFile(fcb->dataHandle);
    memo::flushMemoFile(fcb);
    for (uint32_t i = 0; i < fcb->keyCount; ++i)
        if (fcb->keys[i].keyHandle > 0) platform::flushFile(fcb->keys[i].keyHandle);
    return 0;
}

int32_t streamTable(Drv_FCB* fcb) {
    fcb->fileFlags &= ~VDL_FF_FLUSH_EACH;
    return 0;
}

}  // namespace vdl::datafile
