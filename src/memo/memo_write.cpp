// Writing the memo buffer as the current record's chain.
//
// A write that fails part-way must leave the record's old memo readable and
// every block either in a chain or on the free list. So the new text never
// goes into the old chain's blocks, and the writes come in an order where
// each one, should it fail, leaves such a state behind:
//
//   Let the free list be X -> T, where T is its last k blocks (k = the blocks
//   the new memo takes from it, as many as it has up to the number needed)
//   and X the rest. The new chain is T -> E, E being the blocks the memo
//   still needs, added at the end of the file.
//
//   1. E is written past the old end of the file, already linked as the new
//      chain's tail. Nothing on disk refers to it yet; on failure the file
//      is cut back to its old size.
//   2. T's blocks are rewritten with their text. Their links stay what they
//      are on the free list, except the last one's, which goes from 0 to the
//      first block of E: that appends E to the free list. Text in free
//      blocks means nothing, so after each of these writes the free list is
//      X -> T -> E, whole, and the old chain is untouched. (A failing write
//      of that last link is put back, then E is cut off again.)
//   3. The one switch: the link that leads from X into T (the last block of
//      X, or the header's free-block number when X is empty) is set to the
//      old chain's first block, or 0 when the record had no memo. In one
//      write the free list becomes X -> old chain, and T -> E is left as a
//      chain of its own: the new memo. A failing switch is put back.
//   4. Only then the record's pointer takes the new chain's first block.
//
// Freed blocks thus join the end of the free list, and a longer memo takes
// blocks from that end: the old chain's blocks are reused by later writes,
// not in place. The header is written only when the switch is in it.
// Finding X's last block walks the whole free list, which also checks it;
// a file no other process writes takes the list its last write left
// instead (free_list_memory.h).
//
// The record's pointer reaches the disk with the record, written after this
// returns. The record write therefore asks for the keeping form: the switch
// then only cuts T -> E off the free list (linking X to 0) and the old chain
// is handed back to the caller, who frees it once the record names the new
// chain. Should the record write fail, the record on disk still names its
// old chain, which is still its own.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/file_error.h"
#include "journal/journal_write.h"
#include "journal/written_files.h"
#include "memo/chain_walker.h"
#include "memo/free_list_memory.h"
#include "memo/memo_block.h"
#include "memo/memo_file.h"
#include "memo/memo_header.h"
#include "memo/memo_links.h"
#include "memo/memo_text.h"
#include "platform/platform.h"
#include "vdl/codes.h"

namespace vdl::memo {

namespace {

// Contiguous blocks of a chain go out in one write; the plain form (one
// block per write) stays for the tests that compare the two.
bool gatheredWrites = true;

// The number of blocks from chain[first] on (at most `limit` of them) whose
// numbers follow each other: the blocks one write can cover.
size_t contiguousRun(const std::vector<uint32_t>& chain, size_t first, size_t limit) {
    if (!gatheredWrites) return 1;
    size_t count = 1;
    while (first + count < limit && chain[first + count] == chain[first + count - 1] + 1) ++count;
    return count;
}

struct Plan {
    std::vector<uint32_t> chain;  // the new chain: taken free blocks, then added blocks
    size_t taken = 0;             // how many of chain come from the free list
    size_t kept = 0;              // free blocks that stay free (X)
    uint32_t switchBlock = 0;     // last block of X; 0: the header holds the switch
    uint32_t switchFrom = 0;      // what the switch links to before: T's first block, else 0
};

class MemoWriter {
public:
    MemoWriter(Drv_FCB* fcb, Drv_MCB* memo, uint32_t* keptChain)
        : fcb_(fcb), memo_(memo), handle_(memo->memoHandle), keptChain_(keptChain) {}

    int32_t run();

private:
    void encodeBlock(size_t index, uint8_t* block) const;
    int32_t writeAdded();
    int32_t writeTaken();
    int32_t writeSwitch(uint32_t target);
    int32_t writeRun(size_t first, size_t count);
    void cutAdded();

    Drv_FCB* fcb_;
    Drv_MCB* memo_;
    int handle_;
    uint32_t* keptChain_;  // null: free the old chain here; else receives it
    const char* text_ = nullptr;
    size_t length_ = 0;
    int64_t oldSize_ = 0;
    Plan plan_;
    std::vector<uint8_t> run_;  // the blocks of one write
};

int32_t MemoWriter::run() {
    if (fcb_->fileFlags & VDL_FF_SHARED) {
        const int32_t error = readMemoHeader(memo_);
        if (error != 0) return error;
    }
    text_ = memo_->memoBuffer;
    const size_t size = text_ != nullptr ? memo_->memoSize : 0;
    const uint16_t checksum = memoChecksum(0, text_, size);
    if (memo_->firstBlock != 0 && checksum == memo_->memoChecksum) return 0;  // unchanged since read

    // The record's chain on disk; a new record (firstBlock 0) has none,
    // whatever its prefix holds.
    const uint32_t oldFirst = memo_->firstBlock != 0 ? recordMemoPointer(fcb_) : 0;
    length_ = storedLength(text_, size, isBinaryMemo(memo_));
    const uint32_t needed = blocksFor(length_);
    if (needed == 0 && oldFirst == 0) {
        setRecordMemoPointer(fcb_, 0);
        return 0;
    }

    // Check the old chain and the free list, and that they share no block,
    // before anything is written.
    // A file no other process writes may know its free list and size from
    // its last write; taking them forgets them until this write succeeds.
    std::optional<FreeListMemory> known = takeFreeList(fcb_, memo_);
    ChainWalker walker = known ? ChainWalker(handle_, known->fileSize) : ChainWalker(handle_);
    const std::vector<uint32_t> oldChain = walker.walk(oldFirst);
    const std::vector<uint32_t> freeList =
        known ? walker.adopt(known->blocks) : walker.walk(headerFreeBlock(memo_->memoHeader));
    oldSize_ = walker.fileSize();

    plan_.taken = std::min<size_t>(needed, freeList.size());
    plan_.kept = freeList.size() - plan_.taken;
    plan_.chain.assign(freeList.begin() + static_cast<ptrdiff_t>(plan_.kept), freeList.end());
    const uint32_t added = needed - static_cast<uint32_t>(plan_.taken);
    if (added > UINT32_MAX - walker.blockCount()) return VDL_E_ACCESS;  // block numbers would overflow
    for (uint32_t i = 1; i <= added; ++i) plan_.chain.push_back(walker.blockCount() + i);
    plan_.switchBlock = plan_.kept != 0 ? freeList[plan_.kept - 1] : 0;
    plan_.switchFrom = plan_.taken != 0 ? plan_.chain[0] : 0;

    int32_t error = writeAdded();
    // Taken free blocks are about to link to the added ones, which reach the
    // disk first: a disk that kept the links but not the blocks would leave
    // the free list leading past the end of the file.
    if (error == 0 && plan_.taken != 0 && added != 0 && (fcb_->fileFlags & VDL_FF_FLUSH_EACH))
        journal::written::flushNow(handle_);
    if (error == 0) error = writeTaken();
    if (error == 0) error = writeSwitch(keptChain_ != nullptr ? 0 : oldFirst);
    if (error != 0) return error;
    if (keptChain_ != nullptr) *keptChain_ = oldFirst;

    const uint32_t newFirst = plan_.chain.empty() ? 0 : plan_.chain[0];
    setRecordMemoPointer(fcb_, newFirst);
    memo_->firstBlock = newFirst;
    memo_->memoChecksum = checksum;
    // The new chain is on disk before the record that will name it is
    // written; the rest of the operation's files are flushed at its end.
    if (fcb_->fileFlags & VDL_FF_FLUSH_EACH) journal::written::flushNow(handle_);

    // The free list is now X, followed by the old chain unless it was kept.
    FreeListMemory after;
    after.blocks.assign(freeList.begin(), freeList.begin() + static_cast<ptrdiff_t>(plan_.kept));
    if (keptChain_ == nullptr) after.blocks.insert(after.blocks.end(), oldChain.begin(), oldChain.end());
    after.fileSize = oldSize_;
    if (added != 0)
        after.fileSize = std::max<int64_t>(oldSize_, static_cast<int64_t>(blockOffset(plan_.chain.back()) + kBlockSize));
    rememberFreeList(fcb_, memo_, std::move(after));
    return 0;
}

void MemoWriter::encodeBlock(size_t index, uint8_t* block) const {
    const uint32_t next = index + 1 < plan_.chain.size() ? plan_.chain[index + 1] : 0;
    setBlockLink(block, next);
    const size_t from = index * kTextSize;
    const size_t count = std::min(kTextSize, length_ - from);
    encodeText(fcb_, memo_, text_ + from, count, blockText(block));
}

// The chain's blocks [first, first + count), contiguous in the file, in one write.
int32_t MemoWriter::writeRun(size_t first, size_t count) {
    run_.assign(count * kBlockSize, 0);
    for (size_t i = 0; i < count; ++i) encodeBlock(first + i, run_.data() + i * kBlockSize);
    return journal::write(fcb_, handle_, run_.data(), run_.size(), blockOffset(plan_.chain[first]));
}

// Step 1: the blocks added at the end, one run (block numbers that follow
// each other).
int32_t MemoWriter::writeAdded() {
    for (size_t first = plan_.taken; first < plan_.chain.size();) {
        const size_t count = contiguousRun(plan_.chain, first, plan_.chain.size());
        const int32_t error = writeRun(first, count);
        if (error != 0) {
            cutAdded();
            return error;
        }
        first += count;
    }
    return 0;
}

// Step 2: the blocks taken from the free list, links kept but the last.
// Free blocks that follow each other in the file go out in one write: what
// it writes over is free text and links that stay what they are, so a
// write failing part-way leaves the free list as whole as one block's did.
int32_t MemoWriter::writeTaken() {
    const bool hasAdded = plan_.chain.size() > plan_.taken;
    for (size_t first = 0; first < plan_.taken;) {
        const size_t count = contiguousRun(plan_.chain, first, plan_.taken);
        const size_t last = first + count - 1;
        const int32_t error = writeRun(first, count);
        first += count;
        if (error == 0) continue;
        const bool linkMoved = last + 1 == plan_.taken && hasAdded;
        // The last free block's link may be half written: end the free list
        // there again before the added blocks go. Should that fail too, they
        // stay, being linked.
        if (!linkMoved || writeLink(fcb_, handle_, plan_.chain[last], 0) == 0) cutAdded();
        return error;
    }
    return 0;
}

// Step 3: the switch, from the new chain to the old one.
int32_t MemoWriter::writeSwitch(uint32_t target) {
    if (target == plan_.switchFrom) return 0;
    int32_t error = 0;
    if (plan_.switchBlock != 0) {
        error = writeLink(fcb_, handle_, plan_.switchBlock, target);
        if (error != 0) writeLink(fcb_, handle_, plan_.switchBlock, plan_.switchFrom);
    } else {
        setHeaderFreeBlock(memo_->memoHeader, target);
        error = writeMemoHeader(fcb_, memo_);
        if (error != 0) {
            setHeaderFreeBlock(memo_->memoHeader, plan_.switchFrom);
            writeMemoHeader(fcb_, memo_);
        }
    }
    // Added blocks hang off the free list once a block was taken; otherwise
    // nothing refers to them.
    if (error != 0 && plan_.taken == 0) cutAdded();
    return error;
}

void MemoWriter::cutAdded() {
    if (plan_.chain.size() > plan_.taken) platform::truncateFile(handle_, static_cast<uint64_t>(oldSize_));
}

}  // namespace

bool setGatheredBlockWrites(bool gathered) {
    const bool previous = gatheredWrites;
    gatheredWrites = gathered;
    return previous;
}

int32_t writeMemo(Drv_FCB* fcb) {
    Drv_MCB* memo = firstMemo(fcb);
    return memo != nullptr ? writeMemo(fcb, memo) : 0;
}

int32_t writeMemo(Drv_FCB* fcb, Drv_MCB* memo) {
    if (memo->memoHandle < 0) return 0;
    return MemoWriter(fcb, memo, nullptr).run();
}

int32_t writeMemoKeepingOld(Drv_FCB* fcb, Drv_MCB* memo, uint32_t* oldChain) {
    *oldChain = 0;
    if (memo->memoHandle < 0) return 0;
    return MemoWriter(fcb, memo, oldChain).run();
}

}  // namespace vdl::memo
