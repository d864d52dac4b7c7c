/*
 * Turns block numbers into file offsets and byte counts into block counts, and gets or sets the
 * link in a block's first four bytes.
 */
#include "memo/memo_block.h"

#include "common/le.h"
#include "memo/memo_header.h"

namespace vdl::memo {

// The block number must not be 0, as block - 1 would wrap; block 3 gives 6 + 2 * 256 = 518.
uint64_t blockOffset(uint32_t block) { return kHeaderSize + static_cast<uint64_t>(block - 1) * kBlockSize; }

uint32_t blockCountOf(int64_t fileSize) {
    if (fileSize < static_cast<int64_t>(kHeaderSize)) return 0;
    const uint64_t blocks = (static_cast<uint64_t>(fileSize) - kHeaderSize) / kBlockSize;
    return blocks > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(blocks);
}

// Rounds up: 252 bytes need 1 block, 253 need 2, and 0 need none.
uint32_t blocksFor(size_t length) { return static_cast<uint32_t>((length + kTextSize - 1) / kTextSize); }

uint32_t blockLink(const uint8_t* block) { return le::u32(block); }

void setBlockLink(uint8_t* block, uint32_t next) { le::put32(block, next); }

}  // namespace vdl::memo
