// Between the memo buffer, as the program sees it, and the stored text of
// the blocks: trailing blanks are not stored, text memos of an OEM file are
// kept in the OEM character set, and a scrambled file scrambles every block's
// 252 text bytes as 126 words (so an odd memo size needs no special case).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vdl/abi.h"

namespace vdl::memo {

bool isBinaryMemo(const Drv_MCB* memo);
// Text memos of a file in the OEM character set are translated; binary
// memos never are.
bool translatesText(const Drv_FCB* fcb, const Drv_MCB* memo);
bool scramblesText(const Drv_FCB* fcb);

// The length worth storing: the buffer without its trailing NUL bytes
// (binary) or trailing white space (text: space, tab, LF, VT, FF, CR).
size_t storedLength(const char* buffer, size_t size, bool binary);

// Builds the 252 stored bytes of one block from `count` (<= 252) bytes of
// the buffer: the bytes, spaces after them, then OEM translation of the
// bytes and scrambling of the whole text as the file asks.
void encodeText(const Drv_FCB* fcb, const Drv_MCB* memo, const char* bytes, size_t count, uint8_t* text);
// Undoes the scrambling of one block's 252 text bytes in place.
void unscrambleText(const Drv_FCB* fcb, uint8_t* text);

}  // namespace vdl::memo
