// The runtime's view of a file's state: which operations a file's state
// allows (_drv_check_state) and how a successful operation changes the state
// bits the runtime keeps in Drv_FCB::stateFlags (_drv_update_state).
//
// Refusals:
//   needs an open file (37 when stateFlags 0x01 is clear):
//     every record, position, lock, hold, watch, stream, key and memo
//     operation, and the file-wide operations that work on the open files:
//     ADD BOF BUILD APPEND BUILDINDEX BUILDKEY DELETE DUPLICATEf EMPTY EOF
//     GETk GETfl GETkl HOLDf HOLDfi LOCKf LOCKfi LOGOUT NEXT PACK POINTERf
//     POINTERk FLUSH PUT PREV RECORDSf RECORDSk RELEASE SETf SETfk SETfl
//     SETk SETkk SETkl SETkkl SKIP UNLOCK BYTES PUTfl STREAM DUPLICATEk
//     WATCH POSITIONf POSITIONk RESETf RESETk SKIPMEMO REGETf REGETk
//     RECORDSOVER
//   needs a closed file (52 when stateFlags 0x01 is set):
//     OPEN OPEN2 (opening twice would leak the first handles), CREATE
//     (would truncate files in use), REMOVE and RENAME (would pull the
//     files away from under the open handles)
//   allowed in either state: everything else, among them CLOSE, DESTROY,
//     COPY (reads the files only), NAME, SEND, the property operations,
//     COMMIT, ROLLBACK, CLEAR, the state objects and the driver's own codes.
//
// Updates after a call (nothing changes after a failed call, except that a
// failed read leaves no record read):
//   OPEN, OPEN2, CREATE            set 0x01; clear 0x02 0x08 0x10 0x200 0x400
//                                  0x800 0x1000 (a fresh open has none of them)
//   CLOSE, DESTROY                 clear 0x01 0x02 0x08 0x10 0x200 0x400
//                                  0x800 0x1000 (0x40 and 0x80 too)
//   record reads (NEXT PREV GETk GETfl GETkl REGETf REGETk SKIP)
//                                  success sets 0x02, failure clears it; a
//                                  read uses up an armed hold (0x800 -> 0x1000
//                                  when it succeeded) and an armed watch
//                                  (0x200 -> 0x400 when it succeeded)
//   SET..., RESET..., ADD, APPEND  clear 0x02 (no current record any more)
//   DELETE                         clears 0x02 and 0x1000
//   STREAM sets 0x08; FLUSH clears it
//   LOCKf, LOCKfi set 0x10; UNLOCK clears it
//   HOLDf, HOLDfi set 0x800 (armed for the next read); RELEASE clears 0x800
//                                  and 0x1000
//   WATCH sets 0x200 (armed for the next read)
//   EMPTY, PACK, BUILD             clear 0x02
#include "vdl/codes.h"
#include "vdl/runtime.h"

using namespace vdl;

namespace {

enum class Need { Any, Open, Closed };

Need needOf(uint32_t code) {
    switch (code) {
    // Builds and packs open the data file themselves when it is closed.
    case FILE_ADD: case FILE_BOF: case FILE_APPEND:
    case FILE_DELETE: case FILE_DUPLICATEf: case FILE_EMPTY: case FILE_EOF:
    case FILE_GETk: case FILE_GETfl: case FILE_GETkl: case FILE_HOLDf: case FILE_HOLDfi:
    case FILE_LOCKf: case FILE_LOCKfi: case FILE_LOGOUT: case FILE_NEXT:
    case FILE_POINTERf: case FILE_POINTERk: case FILE_FLUSH: case FILE_PUT: case FILE_PREV:
    case FILE_RECORDSf: case FILE_RECORDSk: case FILE_RELEASE: case FILE_SETf: case FILE_SETfk:
    case FILE_SETfl: case FILE_SETk: case FILE_SETkk: case FILE_SETkl: case FILE_SETkkl:
    case FILE_SKIP: case FILE_UNLOCK: case FILE_BYTES: case FILE_PUTfl: case FILE_STREAM:
    case FILE_DUPLICATEk: case FILE_WATCH: case FILE_POSITIONf: case FILE_POSITIONk:
    case FILE_RESETf: case FILE_RESETk: case FILE_SKIPMEMO: case FILE_REGETf: case FILE_REGETk:
    case FILE_RECORDSOVER:
        return Need::Open;
    case FILE_OPEN: case FILE_OPEN2: case FILE_CREATE: case FILE_REMOVE: case FILE_RENAME:
        return Need::Closed;
    default:
        return Need::Any;
    }
}

bool isRecordRead(uint32_t code) {
    switch (code) {
    case FILE_NEXT: case FILE_PREV: case FILE_GETk: case FILE_GETfl: case FILE_GETkl:
    case FILE_REGETf: case FILE_REGETk: case FILE_SKIP:
        return true;
    default:
        return false;
    }
}

void update(uint32_t& flags, uint32_t code, int32_t error);

constexpr uint32_t kSessionBits = VDL_SF_RECORD_READ | VDL_SF_STREAMING | VDL_SF_LOCKED | VDL_SF_WATCH_200 |
                                  VDL_SF_WATCH_400 | VDL_SF_HOLD_800 | VDL_SF_HOLD_1000;

}  // namespace

extern "C" {

VDL_RT_API int32_t _drv_check_state(Drv_FCB* file, Drv_KCB* /*key*/, uint32_t code, const VdlText* /*firstString*/) {
    if (file == nullptr) return 0;
    const bool open = (file->stateFlags & VDL_SF_OPEN) != 0;
    switch (needOf(code)) {
    case Need::Open:
        return open ? 0 : VDL_E_FILE_OPEN;
    case Need::Closed:
        return open ? VDL_E_NEEDS_CLOSED : 0;
    case Need::Any:
        break;
    }
    return 0;
}

VDL_RT_API void _drv_update_state(Drv_FCB* file, Drv_KCB* /*key*/, uint32_t code, int32_t error,
                                  int32_t /*activatedNow*/) {
    if (file == nullptr) return;
    // The block is packed: work on a copy, never through a reference to the
    // (possibly unaligned) member.
    uint32_t f = file->stateFlags;
    update(f, code, error);
    file->stateFlags = f;
}

}  // extern "C"

namespace {

void update(uint32_t& f, uint32_t code, int32_t error) {
    if (isRecordRead(code)) {
        const bool armedHold = (f & VDL_SF_HOLD_800) != 0;
        const bool armedWatch = (f & VDL_SF_WATCH_200) != 0;
        f &= ~(VDL_SF_HOLD_800 | VDL_SF_WATCH_200);
        if (error == 0) {
            f |= VDL_SF_RECORD_READ;
            if (armedHold) f |= VDL_SF_HOLD_1000;
            if (armedWatch) f |= VDL_SF_WATCH_400;
        } else {
            f &= ~(VDL_SF_RECORD_READ | VDL_SF_WATCH_400);
        }
        return;
    }
    if (error != 0) return;
    switch (code) {
    case FILE_OPEN: case FILE_OPEN2: case FILE_CREATE:
        // CREATE leaves the file closed unless the driver opened it; the
        // driver's own open bit decides. Opening starts a fresh session.
        if (code != FILE_CREATE) f |= VDL_SF_OPEN;
        f &= ~kSessionBits;
        break;
    case FILE_CLOSE: case FILE_DESTROY:
        f &= ~(VDL_SF_OPEN | kSessionBits | VDL_SF_WRITABLE | VDL_SF_DENY_WRITE);
        break;
    case FILE_SETf: case FILE_SETfk: case FILE_SETfl: case FILE_SETk: case FILE_SETkk: case FILE_SETkl:
    case FILE_SETkkl: case FILE_RESETf: case FILE_RESETk: case FILE_ADD: case FILE_APPEND:
    case FILE_EMPTY: case FILE_PACK: case FILE_BUILD:
        f &= ~VDL_SF_RECORD_READ;
        break;
    case FILE_DELETE:
        f &= ~(VDL_SF_RECORD_READ | VDL_SF_HOLD_1000);
        break;
    case FILE_STREAM:
        f |= VDL_SF_STREAMING;
        break;
    case FILE_FLUSH:
        f &= ~VDL_SF_STREAMING;
        break;
    case FILE_LOCKf: case FILE_LOCKfi:
        f |= VDL_SF_LOCKED;
        break;
    case FILE_UNLOCK:
        f &= ~VDL_SF_LOCKED;
        break;
    case FILE_HOLDf: case FILE_HOLDfi:
        f |= VDL_SF_HOLD_800;
        break;
    case FILE_RELEASE:
        f &= ~(VDL_SF_HOLD_800 | VDL_SF_HOLD_1000);
        break;
    case FILE_WATCH:
        f |= VDL_SF_WATCH_200;
        break;
    default:
        break;
    }
}

}  // namespace
