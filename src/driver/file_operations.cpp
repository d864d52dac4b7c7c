#include "driver/file_operations.h"

#include "datafile/create_file.h"
#include "datafile/file_lock.h"
#include "datafile/open_file.h"
#include "vdl/codes.h"

namespace vdl::driver::ops {

int32_t openFile(Drv_FCB* fcb, uint32_t mode) {
    fcb->currentOp = FILE_OPEN;  // FILE_OPEN2 counts as an open too
    return datafile::openTable(fcb, mode);
}

int32_t closeFile(Drv_FCB* fcb) { return datafile::closeTable(fcb); }

int32_t createFile(Drv_FCB* fcb) {
    fcb->currentOp = FILE_CREATE;
    return datafile::createTable(fcb);
}

int32_t lockFile(Drv_FCB* fcb) { return datafile::lockFile(fcb); }
int32_t liveRecords(Drv_FCB*, uint32_t*) { return VDL_E_NOT_SERVED; }

int32_t buildAllKeys(Drv_FCB*) { return VDL_E_NOT_SERVED; }
int32_t buildKey(Drv_FCB*, Drv_KCB*) { return VDL_E_NOT_SERVED; }
int32_t buildIndex(Drv_FCB*, Drv_KCB*, const char*) { return VDL_E_NOT_SERVED; }
int32_t pack(Drv_FCB*) { return VDL_E_NOT_SERVED; }

int32_t position(Call&) { return VDL_E_NOT_SERVED; }
int32_t operation(Call& call) {
    switch (call.code) {
        case FILE_UNLOCK: return datafile::unlockFile(call.fcb);
        case FILE_FLUSH: return datafile::flushTable(call.fcb);
        case FILE_STREAM: return datafile::streamTable(call.fcb);
        default: return VDL_E_NOT_SERVED;
    }
}

}  // namespace vdl::driver::ops
