#include <cstdlib>
#include <string>

#include "datafile/file_lock.h"
#include "table/table_flush.h"
#include "table/held_writes.h"
#include "datafile/header_lock.h"
#include "datafile/key_layout.h"
#include "table/open_file.h"
#include "common/open_handles.h"
#include "datafile/record_hold.h"
#include "datafile/slot_window.h"
#include "memo/memo_file.h"
#include "platform/platform.h"

namespace vdl::datafile {

void closeKeyFile(Drv_KCB& key) {
    if (key.keyHandle >= 0) {
        // A temporary key's file is the one the driver made for it, found by
        // its handle: never a file the declaration names.
        const std::string made = isTemporaryKey(key) ? registeredName(key.keyHandle) : std::string();
        closeHandle(key.keyHandle);
        if (!made.empty()) platform::removeFile(made);
    }
    key.keyHandle = -1;
    std::free(key.rootCache);
    key.rootCache = nullptr;
}

int32_t closeTable(Drv_FCB* fcb) {
    if (fcb->dataHandle >= 0) {
        // A record this process holds is given back first: its held mark on
        // disk would otherwise stop every other program at it.
        releaseHold(fcb);
        flushTable(fcb);
        unlockFile(fcb);
        releaseHeaderLock(fcb);
        closeHandle(fcb->dataHandle);
        fcb->dataHandle = -1;
        records::dropSlotWindow(fcb);
    }
    table::forgetHeld(fcb);
    memo::closeMemoFile(fcb);
    for (uint32_t i = 0; fcb->keys && i < fcb->keyCount; ++i) {
        Drv_KCB& key = fcb->keys[i];
        closeKeyFile(key);
        key.keyState = 0;
    }
    fcb->fileFlags = 0;
    return 0;
}

}  // namespace vdl::datafile
