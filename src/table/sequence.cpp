/*
 * Runs the sequential and keyed reads by operation code and turns thrown errors into result codes.
 * Moves and end tests go through fetch, which takes its starting point from the control block and
 * lastOp, so the order of operations matters. Gets by key and counts do not use that position.
 */
#include "table/sequence.h"

#include "table/position_string.h"
#include "table/sequence_counts.h"
#include "table/sequence_fetch.h"
#include "table/sequence_keyed_get.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::keys {

namespace {

// A failing read in a sequence or by key disarms the watch.
int32_t disarmOnFailure(Drv_FCB* fcb, int32_t err) {
    if (err != 0) fcb->fileFlags &= ~VDL_FF_WATCH_NEXT;
    return err;
}

// Each step is a full fetch, so a failure partway leaves the position on the last record reached.
// Zero steps succeed and change nothing.
int32_t skip(Drv_FCB* fcb, int32_t n) {
    const int direction = n < 0 ? -1 : 1;
    // Unsigned negation also handles the lowest value: -2147483648 gives 2147483648 steps without
    // signed overflow.
    uint32_t steps = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    for (; steps > 0; --steps) {
        int32_t err = fetch(fcb, FetchMode::Skip, direction);
        if (err) return err;
        // Without this, a skip of 3 after FILE_SETk would start at the first entry three times;
        // with it, the later steps move on to the third. It also makes a following FILE_NEXT in
        // key order read the entry skipped to.
        fcb->lastOp = FILE_SKIP;
    }
    return 0;
}

int32_t run(driver::Call& call) {
    Drv_FCB* fcb = call.fcb;
    const int32_t n = static_cast<int32_t>(call.numbers[0]);
    uint32_t count = 0;
    int32_t err = 0;
    switch (call.code) {
        case FILE_NEXT: return disarmOnFailure(fcb, fetch(fcb, FetchMode::Read, 1));
        case FILE_PREV: return disarmOnFailure(fcb, fetch(fcb, FetchMode::Read, -1));
        case FILE_SKIP: return skip(fcb, n);
        // A peek keeps the position. Every nonzero code answers 1, so a closed key also counts as
        // the end.
        case FILE_EOF: call.result = fetch(fcb, FetchMode::Peek, 1) != 0 ? 1 : 0; return 0;
        case FILE_BOF: call.result = fetch(fcb, FetchMode::Peek, -1) != 0 ? 1 : 0; return 0;
        case FILE_GETk: return disarmOnFailure(fcb, getByKeyValue(fcb, call.key));
        case FILE_GETkl: return disarmOnFailure(fcb, getByOrdinal(fcb, call.key, n));
        case FILE_RECORDSk:
            err = keyEntryCount(fcb, call.key, &count);
            call.result = count;
            return err;
        case FILE_POINTERk:
            err = currentOrdinal(fcb, call.key, &count);
            call.result = count;
            return err;
        case FILE_POSITIONf:
            call.hasStringResult = true;
            call.stringResult = filePositionValue(fcb);
            return 0;
        case FILE_POSITIONk:
            call.hasStringResult = true;
            call.stringResult = keyPositionValue(fcb, call.key);
            return 0;
        default: return VDL_E_NOT_SERVED;
    }
}

}  // namespace

int32_t sequenceOperation(driver::Call& call) {
    int32_t err = 0;
    try {
        err = run(call);
    } catch (const Error& e) {
        // An error carrying code 0 would otherwise be reported as success.
        err = e.code() != 0 ? e.code() : VDL_E_ACCESS;
    }
    return err;
}

std::string_view currentPosition(Drv_FCB* fcb, uint8_t* number) {
    return positionView(fcb, fcb->sequenceKey, number);
}

}  // namespace vdl::keys
