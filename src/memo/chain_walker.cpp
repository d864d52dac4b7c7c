/*
 * Follows linked memo blocks from a first block until a link of 0, passing each number through
 * visit before it is recorded or its link read.
 */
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

ChainWalker::ChainWalker(int handle, int64_t fileSize)
    : handle_(handle), fileSize_(fileSize), blockCount_(blockCountOf(fileSize)) {}

void ChainWalker::visit(uint32_t block) {
    // The set of seen blocks lasts as long as the walker, so a loop within one chain and a block
    // shared by two chains are both reported.
    if (block > blockCount_ || !seen_.insert(block).second) reportBrokenChain();
}

std::vector<uint32_t> ChainWalker::walk(uint32_t first) {
    std::vector<uint32_t> chain;
    for (uint32_t block = first; block != 0; block = readLink(handle_, block)) {
        visit(block);
        chain.push_back(block);
    }
    return chain;
}

const std::vector<uint32_t>& ChainWalker::adopt(const std::vector<uint32_t>& chain) {
    for (uint32_t block : chain) visit(block);
    return chain;
}

}  // namespace vdl::memo
