// One block of the memo file. Blocks follow the 6-byte header and are
// numbered from 1: block b starts at file offset 6 + (b - 1) * 256. A memo is
// a chain of blocks; the free blocks form one more chain that starts at the
// header's free-block number.
//
//   offset  width  meaning
//   0       4      number of the next block of the same chain; 0 ends it
//   4       252    the next 252 bytes of the memo text (stored form: OEM
//                  when the file asks for it, scrambled when the file is)
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdl::memo {

constexpr size_t kBlockSize = 256;
constexpr size_t kLinkSize = 4;
constexpr size_t kTextSize = kBlockSize - kLinkSize;

uint64_t blockOffset(uint32_t block);
// Whole blocks in a memo file of `fileSize` bytes (a torn tail is not a block).
uint32_t blockCountOf(int64_t fileSize);
// Blocks a memo of `length` stored bytes needs.
uint32_t blocksFor(size_t length);

uint32_t blockLink(const uint8_t* block);
void setBlockLink(uint8_t* block, uint32_t next);
inline uint8_t* blockText(uint8_t* block) { return block + kLinkSize; }
inline const uint8_t* blockText(const uint8_t* block) { return block + kLinkSize; }

}  // namespace vdl::memo
