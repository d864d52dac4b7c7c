// The memo file header: the first 6 bytes of a ".MEM" file, kept in memory
// as the memo block's `memoHeader` image.
//
//   offset  width  meaning
//   0       2      signature 0x334D (the bytes 'M', '3'); written when the
//                  file is initialised, never checked when it is read
//   2       4      number of the first block of the free-block list;
//                  0 when no block is free
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdl::memo {

constexpr size_t kHeaderSize = 6;
constexpr uint16_t kSignature = 0x334D;

uint32_t headerFreeBlock(const uint8_t* image);
void setHeaderFreeBlock(uint8_t* image, uint32_t block);
// A fresh header: the signature and an empty free list.
void initHeader(uint8_t* image);

}  // namespace vdl::memo
