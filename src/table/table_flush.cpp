#include "table/table_flush.h"

#include "common/file_error.h"
#include "datafile/header_io.h"
#include "memo/memo_file.h"
#include "platform/platform.h"
#include "table/held_writes.h"

namespace vdl::datafile {

// Every file is flushed even after one failed; the answer is the first
// failure, since a program that is told 0 takes its records to be on disk.
int32_t flushTable(Drv_FCB* fcb) {
    fcb->fileFlags |= VDL_FF_FLUSH_EACH;
    if (fcb->dataHandle < 0) return 0;
    int32_t first = 0;
    auto note = [&](int32_t err) {
        if (first == 0) first = err;
    };
    note(table::writeOutHeld(fcb));
    if (fcb->fileFlags & VDL_FF_HEADER_DIRTY) note(writeHeader(fcb, true));
    if (int err = platform::flushFile(fcb->dataHandle)) note(fileError(err));
    note(memo::flushMemoFile(fcb));
    for (uint32_t i = 0; i < fcb->keyCount; ++i)
        if (fcb->keys[i].keyHandle > 0)
            if (int err = platform::flushFile(fcb->keys[i].keyHandle)) note(fileError(err));
    return first;
}

int32_t streamTable(Drv_FCB* fcb) {
    fcb->fileFlags &= ~VDL_FF_FLUSH_EACH;
    return 0;
}

}  // namespace vdl::datafile
