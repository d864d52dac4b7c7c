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

    // The blocks of the chain that starts at `first`, in chain order (empty
    // for 0). Damage is reported (see memo_links.h) and does not return.
    std::vector<uint32_t> walk(uint32_t first);

    uint32_t blockCount() const { return blockCount_; }
    int64_t fileSize() const { return fileSize_; }

private:
    int handle_;
    int64_t fileSize_ = 0;
    uint32_t blockCount_ = 0;
    std::unordered_set<uint32_t> seen_;
};

}  // namespace vdl::memo
