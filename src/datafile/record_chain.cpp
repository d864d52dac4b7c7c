#include "datafile/record_chain.h"

#include "common/le.h"
#include "datafile/record_prefix.h"
#include "datafile/record_slots.h"
#include "vdl/runtime.h"

namespace vdl::datafile::records {

namespace {

bool deletedOnDisk(const Drv_FCB* fcb, uint32_t n) {
    uint8_t prefix[kPrefixSize];
    if (readPrefix(fcb, n, prefix) != 0) Vdl$rterr(0, nullptr);  // throws
    return (prefix[0] & kStatusDeleted) != 0;
}

}  // namespace

int32_t unlinkDeleted(Drv_FCB* fcb, DataHeader& h, uint32_t n, uint32_t nLink) {
    if (h.firstDeleted == n) {
        h.firstDeleted = nLink;
        return 0;
    }
    uint32_t at = h.firstDeleted;
    // A sound chain visits each record once: more steps than records is a
    // loop. The record count may be damaged as well (claiming billions for
    // a file of ten slots), so a record met again also ends the walk: the
    // record `mark` is compared with each step and moved ahead at steps
    // 1, 2, 4, 8, ..., which meets any cycle within twice its length and
    // the length of the way into it.
    uint32_t mark = 0;
    uint64_t markedAt = 1;
    for (uint64_t steps = 0; at != 0 && steps <= h.recordCount; ++steps) {
        if (at == mark) return 0;
        if (steps + 1u == markedAt) {
            mark = at;
            markedAt *= 2;
        }
        uint8_t prefix[kPrefixSize];
        const int32_t error = readPrefix(fcb, at, prefix);
        if (error != 0) return error;
        RecordPrefix p = RecordPrefix::decode(prefix);
        if (p.recordLink == n) {
            p.recordLink = nLink;
            p.encode(prefix);
            // Journalled like every other write, so a transaction rolled
            // back puts the chain back as well.
            return writeSlotBytes(fcb, at, prefix, kPrefixSize);
        }
        at = p.recordLink;
    }
    return 0;
}

void moveLiveBounds(Drv_FCB* fcb, DataHeader& h, uint32_t n) {
    if (h.highestLive == n) {
        uint32_t m = n - 1;
        while (m > 0 && deletedOnDisk(fcb, m)) --m;
        h.highestLive = m;
    } else if (h.lowestLive == n) {
        uint32_t m = n;
        while (m < h.recordCount && (m == n || deletedOnDisk(fcb, m))) ++m;
        h.lowestLive = m;
    }
}

}  // namespace vdl::datafile::records
