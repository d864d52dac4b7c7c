// Returning a chain to the free list: it goes in front, so its last block
// takes the old head as its link and the header names its first block.
//
// The link is written first. Until the header follows, the chain reads as
// itself followed by the free blocks; so when the header write fails, the
// header and then the link are put back, and the chain is as it was.
#include "memo/chain_walker.h"
#include "memo/free_list_memory.h"
#include "memo/memo_file.h"
#include "memo/memo_header.h"
#include "memo/memo_links.h"

namespace vdl::memo {

int32_t freeMemoChain(Drv_FCB* fcb, uint32_t first) {
    Drv_MCB* memo = firstMemo(fcb);
    return memo != nullptr ? freeMemoChain(fcb, memo, first) : 0;
}

int32_t freeMemoChain(Drv_FCB* fcb, Drv_MCB* memo, uint32_t first) {
    if (first == 0 || memo->memoHandle < 0) return 0;
    const int handle = memo->memoHandle;
    // Another process may have changed the free list since it was read.
    if (fcb->fileFlags & VDL_FF_SHARED) {
        const int32_t error = readMemoHeader(memo);
        if (error != 0) return error;
    }
    const uint32_t head = headerFreeBlock(memo->memoHeader);
    std::optional<FreeListMemory> known = takeFreeList(fcb, memo);
    ChainWalker walker = known ? ChainWalker(handle, known->fileSize) : ChainWalker(handle);
    std::vector<uint32_t> chain = walker.walk(first);
    const uint32_t last = chain.back();
    // A chain that is already free (freed twice) would make the list loop.
    const std::vector<uint32_t> freeList = known ? walker.adopt(known->blocks) : walker.walk(head);

    if (head != 0) {
        const int32_t error = writeLink(fcb, handle, last, head);
        if (error != 0) {
            writeLink(fcb, handle, last, 0);
            return error;
        }
    }
    setHeaderFreeBlock(memo->memoHeader, first);
    const int32_t error = writeMemoHeader(fcb, memo);
    if (error != 0) {
        setHeaderFreeBlock(memo->memoHeader, head);
        writeMemoHeader(fcb, memo);
        if (head != 0) writeLink(fcb, handle, last, 0);
        return error;
    }
    if (recordMemoPointer(fcb) == first) setRecordMemoPointer(fcb, 0);
    if (memo->firstBlock == first) {
        memo->firstBlock = 0;
        memo->memoChecksum = 0;
    }
    // In flush mode the operation's end flushes the memo file, after the
    // data file whose record no longer names this chain.

    // The chain now leads the free list.
    FreeListMemory after;
    after.blocks = std::move(chain);
    after.blocks.insert(after.blocks.end(), freeList.begin(), freeList.end());
    after.fileSize = walker.fileSize();
    rememberFreeList(fcb, memo, std::move(after));
    return 0;
}

}  // namespace vdl::memo
