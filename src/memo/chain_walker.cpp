#include "memo/chain_walker.h"

#include "memo/memo_block.h"
#include "memo/memo_links.h"
#include "platform/platform.h"

namespace vdl::memo {

ChainWalker::ChainWalker(int handle) : handle_(handle) {
    int error = 0;
    fileSize_ = platform::fileSize(handle, &error);
    if (fileSize_ < 0) reportBrokenChain();
    blockCount_ = blockCountOf(fileSize_);
}

std::vector<uint32_t> ChainWalker::walk(uint32_t first) {
    std::vector<uint32_t> chain;
    for (uint32_t block = first; block != 0; block = readLink(handle_, block)) {
        if (block > blockCount_ || !seen_.insert(block).second) reportBrokenChain();
        chain.push_back(block);
    }
    return chain;
}

}  // namespace vdl::memo
