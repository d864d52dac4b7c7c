/*
 * Moves single links between memory and the file, touching only the four bytes at a block's start.
 * A failed read ends in an exception, while a failed write hands its error back, so the caller can
 * still put earlier links right.
 */
#include "memo/memo_links.h"

#include "common/le.h"
#include "journal/journal_write.h"
#include "memo/memo_block.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/error.h"
#include "vdl/runtime.h"

namespace vdl::memo {

void reportBrokenChain() {
    Vdl$rterr(0, nullptr);
    // The runtime's report throws; should it ever come back, stop all the same.
    throw Error(VDL_E_ACCESS);
}

uint32_t readLink(int handle, uint32_t block) {
    uint8_t link[kLinkSize];
    const platform::IoResult r = platform::readAt(handle, link, sizeof link, blockOffset(block));
    // A block past the end can read short without an error, so the byte count is tested too.
    if (r.error != 0 || r.bytes != sizeof link) reportBrokenChain();
    return le::u32(link);
}

int32_t writeLink(Drv_FCB* fcb, int handle, uint32_t block, uint32_t next) {
    uint8_t link[kLinkSize];
    le::put32(link, next);
    return journal::write(fcb, handle, link, sizeof link, blockOffset(block));
}

}  // namespace vdl::memo
