/*
 * Works on the 6-byte image in memory only; a change reaches the file when the caller writes the
 * header.
 */
#include "memo/memo_header.h"

#include "common/le.h"

namespace vdl::memo {

uint32_t headerFreeBlock(const uint8_t* image) { return le::u32(image + 2); }

void setHeaderFreeBlock(uint8_t* image, uint32_t block) { le::put32(image + 2, block); }

void initHeader(uint8_t* image) {
    le::put16(image, kSignature);
    le::put32(image + 2, 0);
}

}  // namespace vdl::memo
