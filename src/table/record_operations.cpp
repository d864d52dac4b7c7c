// The record operations as the entry hands them over.
#include "common/le.h"
#include "datafile/record_counts.h"
#include "datafile/record_hold.h"
#include "datafile/record_watch.h"
#include "table/records.h"
#include "memo/memo_file.h"
#include "vdl/codes.h"

namespace vdl::datafile {

namespace {

// The record number a position value names: its first 4 bytes; a value
// too short to hold one names no record.
uint32_t positionRecord(const driver::StringArg& position) {
    // Bytes 2A 01 00 00 give 298. The 0 for a missing or short value makes getRecord release the
    // hold, clear the current record and answer VDL_E_NOT_FOUND.
    if (position.address == nullptr || position.length < 4) return 0;
    return le::u32(reinterpret_cast<const uint8_t*>(position.address));
}

int32_t answer(driver::Call& call, int32_t error, uint32_t value) {
    if (error == 0) call.result = value;
    return error;
}

}  // namespace

int32_t recordOperation(driver::Call& call) {
    Drv_FCB* fcb = call.fcb;
    switch (call.code) {
        case FILE_ADD: return writeRecord(fcb, RecordWrite::Add);
        case FILE_APPEND: return writeRecord(fcb, RecordWrite::Append);
        case FILE_PUT: return writeRecord(fcb, RecordWrite::Change);
        case FILE_DELETE: return writeRecord(fcb, RecordWrite::Delete);
        case FILE_GETfl: return getRecord(fcb, call.numbers[0]);
        case FILE_REGETf:
        // Both position forms begin with the record number, so one path serves both; key bytes
        // after it are not looked at here.
        case FILE_REGETk: return getRecord(fcb, positionRecord(call.strings[0]));
        case FILE_POINTERf:
            // currentRecord keeps its number when the flag is cleared, as after a delete, so the
            // flag decides.
            call.result = (fcb->fileFlags & VDL_FF_CURRENT_VALID) ? fcb->currentRecord : 0;
            return 0;
        case FILE_WATCH: return armWatch(fcb);
        case FILE_HOLDf: return armHold(fcb, UINT32_MAX);
        case FILE_HOLDfi: return armHold(fcb, call.numbers[0]);
        case FILE_RELEASE: return releaseHold(fcb);
        case FILE_SKIPMEMO: return memo::skipMemos(fcb);
        case FILE_RECORDSf: {
            uint32_t count = 0;
            // A statement of its own: inside answer's argument list, count might be read before
            // the call had filled it.
            const int32_t error = liveRecordCount(fcb, &count);
            return answer(call, error, count);
        }
        case FILE_BYTES: {
            // While this flag is set the answer is the record length; otherwise dataFileBytes
            // supplies it and may fail.
            if (fcb->stateFlags & VDL_SF_RECORD_READ) return answer(call, 0, fcb->recordLength);
            uint32_t bytes = 0;
            const int32_t error = dataFileBytes(fcb, &bytes);
            return answer(call, error, bytes);
        }
        default: return VDL_E_NOT_SERVED;
    }
}

}  // namespace vdl::datafile
