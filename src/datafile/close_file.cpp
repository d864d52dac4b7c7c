#include <cstdlib>

#include "datafile/file_lock.h"
#include "datafile/header_lock.h"
#include "datafile/key_layout.h"
#include "datafile/open_file.h"
#include "datafile/open_handles.h"
#include "datafile/slot_window.h"
#include "memo/memo_file.h"
#include "platform/platform.h"

namespace vdl::datafile {

int32_t closeTable(Drv_FCB* fcb) {
    if (fcb->dataHandle >= 0) {
        // A record held by this process is given back by the record layer,
        // which keeps the hold mark; nothing in this layer sets one.
        flushTable(fcb);
        unlockFile(fcb);
        releaseHeaderLock(fcb);
        closeHandle(fcb->dataHandle);
        fcb->dataHandle = -1;
        records::dropSlotWindow(fcb);
    }
    memo::closeMemoFile(fcb);
    for (uint32_t i = 0; fcb->keys && i < fcb->keyCount; ++i) {
        Drv_KCB& key = fcb->keys[i];
        if (key.keyHandle > 0) closeHandle(key.keyHandle);
        key.keyHandle = -1;
        std::free(key.rootCache);
        key.rootCache = nullptr;
        if (isTemporaryKey(key) && key.keyFileName && key.keyFileName[0] != '\0')
            platform::removeFile(key.keyFileName);
        key.keyState = 0;
    }
    fcb->fileFlags = 0;
    return 0;
}

}  // namespace vdl::datafile
