#include "driver/file_operations.h"

#include "table/create_file.h"
#include "datafile/file_lock.h"
#include "table/table_flush.h"
#include "table/open_file.h"
#include "table/records.h"
#include "table/key_maintenance.h"
#include "table/sequence.h"
#include "table/key_build.h"
#include "table/table_files.h"
#include "table/table_pack.h"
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
int32_t liveRecords(Drv_FCB* fcb, uint32_t* count) { return datafile::liveRecordCount(fcb, count); }

int32_t buildAllKeys(Drv_FCB* fcb) { return table::buildAllKeys(fcb); }
int32_t buildKey(Drv_FCB* fcb, Drv_KCB* key) { return table::buildKey(fcb, key); }
int32_t buildIndex(Drv_FCB* fcb, Drv_KCB* key, const char* components) {
    return table::buildIndex(fcb, key, components);
}
int32_t pack(Drv_FCB* fcb) { return table::packTable(fcb); }

int32_t position(Call& call) { return keys::positionOperation(call); }
int32_t operation(Call& call) {
    switch (call.code) {
        case FILE_UNLOCK: return datafile::unlockFile(call.fcb);
        case FILE_FLUSH: return datafile::flushTable(call.fcb);
        case FILE_STREAM: return datafile::streamTable(call.fcb);
        case FILE_EMPTY: return table::emptyTable(call.fcb);
        case FILE_REMOVE: return table::removeTable(call.fcb);
        case FILE_COPY: return table::copyOrRenameTable(call.fcb, call.strings[0].text(), false);
        case FILE_RENAME: return table::copyOrRenameTable(call.fcb, call.strings[0].text(), true);

        case FILE_ADD: case FILE_APPEND: case FILE_PUT: case FILE_DELETE: case FILE_GETfl: case FILE_REGETf:
        case FILE_REGETk: case FILE_POINTERf: case FILE_WATCH: case FILE_HOLDf: case FILE_HOLDfi:
        case FILE_RELEASE: case FILE_RECORDSf: case FILE_BYTES: case FILE_SKIPMEMO:
            return datafile::recordOperation(call);

        case FILE_DUPLICATEf: case FILE_DUPLICATEk: case FILE_PUTfl:
            return keys::keyOperation(call);

        case FILE_NEXT: case FILE_PREV: case FILE_SKIP: case FILE_BOF: case FILE_EOF: case FILE_GETk:
        case FILE_GETkl: case FILE_POINTERk: case FILE_RECORDSk: case FILE_POSITIONf: case FILE_POSITIONk:
            return keys::sequenceOperation(call);

        default: return VDL_E_NOT_SERVED;
    }
}

}  // namespace vdl::driver::ops
