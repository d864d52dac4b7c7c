// Reading the current record's memo into the memo buffer.
#include <cstring>
#include <unordered_set>

#include "common/file_error.h"
#include "memo/memo_block.h"
#include "memo/memo_file.h"
#include "memo/memo_links.h"
#include "memo/memo_text.h"
#include "platform/platform.h"

namespace vdl::memo {

namespace {

constexpr uint8_t kStatusDeleted = 0x10;

}  // namespace

int32_t readMemo(Drv_FCB* fcb) {
    Drv_MCB* memo = firstMemo(fcb);
    return memo != nullptr ? readMemo(fcb, memo) : 0;
}

int32_t readMemo(Drv_FCB* fcb, Drv_MCB* memo) {
    if (memo->memoHandle < 0) return 0;
    if (fcb->fileFlags & VDL_FF_SHARED) {
        const int32_t error = readMemoHeader(memo);
        if (error != 0) return error;
    }
    char* buffer = memo->memoBuffer;
    const size_t size = buffer != nullptr ? memo->memoSize : 0;
    if (size != 0) std::memset(buffer, ' ', size);

    // A deleted record's pointer field links the deleted records instead.
    const bool deletedVisible =
        (fcb->currentPrefix[0] & kStatusDeleted) != 0 && (fcb->fileFlags & VDL_FF_DELETED_VISIBLE) != 0;
    memo->firstBlock = deletedVisible ? 0 : recordMemoPointer(fcb);
    memo->memoChecksum = 0;
    if (memo->firstBlock == 0) return 0;

    // Every block read whole is remembered, so a loop is found at its first
    // repeat; a block past the end reads short. So the walk reads at most the
    // file's blocks.
    std::unordered_set<uint32_t> seen;
    uint8_t block[kBlockSize];
    size_t offset = 0;
    for (uint32_t b = memo->firstBlock; b != 0; b = blockLink(block)) {
        if (!seen.insert(b).second) reportBrokenChain();
        const platform::IoResult r = platform::readAt(memo->memoHandle, block, sizeof block, blockOffset(b));
        if (r.error != 0) return fileError(r.error);
        if (r.bytes != sizeof block) return 0;  // past the end: keep the text read so far, untranslated
        unscrambleText(fcb, blockText(block));
        // Once the buffer is full the chain is still followed to its end.
        const size_t count = std::min(kTextSize, size - offset);
        if (count != 0) std::memcpy(buffer + offset, blockText(block), count);
        offset += count;
    }
    if (size != 0 && translatesText(fcb, memo)) platform::oemToAnsi(buffer, size);
    // Taken on the text as the program sees it, the form a later write
    // compares with: so an untouched memo of an OEM file is not rewritten
    // (a rewrite would turn characters without an ANSI counterpart into '?').
    memo->memoChecksum = memoChecksum(0, buffer, size);
    return 0;
}

}  // namespace vdl::memo
