// Follows chains of a memo file with every step checked, so that a damaged
// file is reported instead of looping or reading outside the file: a block
// number must lie within the file's whole blocks, and no block may be met
// twice, neither within one chain nor across the chains walked with the same
// walker (a record's chain that is also on the free list is damage too).
// A walk therefore visits at most as many blocks as the file holds.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace vdl::memo {

class ChainWalker {
public:
    // Takes the file's size now; a size that cannot be had is reported.
    explicit ChainWalker(int handle);
    // With the file's size already known (nothing is asked of the file).
    ChainWalker(int handle, int64_t fileSize);

    // The blocks of the chain that starts at `first`, in chain order (empty
    // for 0). Damage is reported (see memo_links.h) and does not return.
    std::vector<uint32_t> walk(uint32_t first);

    // Takes a chain already walked (a remembered free list) with the same
    // checks as walk, but without reading: answers it.
    const std::vector<uint32_t>& adopt(const std::vector<uint32_t>& chain);

    uint32_t blockCount() const { return blockCount_; }
    int64_t fileSize() const { return fileSize_; }

private:
    void visit(uint32_t block);

    int handle_;
    int64_t fileSize_ = 0;
    uint32_t blockCount_ = 0;
    std::unordered_set<uint32_t> seen_;
};

}  // namespace vdl::memo
