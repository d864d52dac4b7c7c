#include "table/table_files.h"

#include <cstring>

#include "common/file_error.h"
#include "datafile/data_header.h"
#include "datafile/header_io.h"
#include "datafile/header_lock.h"
#include "table/key_files_open.h"
#include "datafile/record_slots.h"
#include "datafile/slot_window.h"
#include "memo/memo_file.h"
#include "platform/platform.h"
#include "table/key_empty.h"
#include "vdl/codes.h"

namespace vdl::table {

namespace {

int32_t emptyFiles(Drv_FCB* fcb) {
    if (int32_t err = datafile::refreshHeader(fcb, datafile::Refresh::Lock)) return err;
    datafile::DataHeader h = datafile::records::header(fcb);
    h.recordCount = 0;
    h.deletedCount = 0;
    h.firstDeleted = 0;
    h.highestLive = 0;
    h.lowestLive = 0;
    datafile::records::storeHeader(fcb, h);
    fcb->positionNode = 1;
    std::memset(fcb->nodeCache, 0, sizeof fcb->nodeCache);
    if (int32_t err = datafile::writeHeader(fcb, true)) return err;
    // Every record goes; the header and the descriptor tables stay, so the
    // empty table opens with the same declaration.
    datafile::records::dropSlotWindow(fcb);
    if (int err = platform::truncateFile(fcb->dataHandle, h.dataOffset)) return fileError(err);
    if (memo::firstMemo(fcb) && fcb->memos[0].memoHandle >= 0) {
        if (int32_t err = memo::initMemoFile(fcb)) return err;
    }
    for (uint32_t i = 0; i < fcb->keyCount; ++i) {
        Drv_KCB& key = fcb->keys[i];
        if (key.keyAttributes & VDL_KA_INDEX) {
            if (key.componentCount == 0) continue;  // an index whose components come with its build
            if (int32_t err = datafile::openKeyFile(fcb, key, i)) return err;
        } else if (key.keyHandle < 0) {
            continue;  // a temporary key not used yet has no file
        }
        if (int32_t err = makeKeyFileEmpty(fcb, i)) return err;
    }
    return 0;
}

}  // namespace

int32_t emptyTable(Drv_FCB* fcb) {
    const int32_t err = emptyFiles(fcb);
    fcb->fileFlags &= ~VDL_FF_CURRENT_VALID;
    fcb->currentRecord = 0;
    return err;
}

}  // namespace vdl::table
