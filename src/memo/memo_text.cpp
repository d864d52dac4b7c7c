/*
 * Converts between the memo buffer and the text bytes of a block. storedLength finds how much of
 * the buffer counts, and encodeText builds one block's text from a slice of it. unscrambleText
 * undoes only the scrambling, with the same call that applied it; translating back from OEM is
 * left to the caller.
 */
#include "memo/memo_text.h"

#include <cstring>

#include "common/scramble.h"
#include "memo/memo_block.h"
#include "platform/platform.h"

namespace vdl::memo {

bool isBinaryMemo(const Drv_MCB* memo) { return (memo->memoAttributes & VDL_MEMO_BINARY) != 0; }

bool translatesText(const Drv_FCB* fcb, const Drv_MCB* memo) {
    return (fcb->declAttributes & VDL_DA_OEM) != 0 && !isBinaryMemo(memo);
}

bool scramblesText(const Drv_FCB* fcb) { return (fcb->declAttributes & VDL_DA_SCRAMBLED) != 0; }

size_t storedLength(const char* buffer, size_t size, bool binary) {
    size_t n = size;
    if (binary) {
        while (n > 0 && buffer[n - 1] == '\0') --n;
    } else {
        while (n > 0) {
            const char c = buffer[n - 1];
            // The range from tab to CR is codes 9 to 13, so "ab" followed by a space, CR and LF
            // gives 2, and a buffer of blanks gives 0.
            if (c != ' ' && (c < '\t' || c > '\r')) break;
            --n;
        }
    }
    return n;
}

void encodeText(const Drv_FCB* fcb, const Drv_MCB* memo, const char* bytes, size_t count, uint8_t* text) {
    std::memset(text, ' ', kTextSize);
    std::memcpy(text, bytes, count);
    // Translation works on characters, so it must come before the scrambling. Only the count
    // copied bytes need it, as a space is the same in both character sets.
    if (translatesText(fcb, memo)) platform::ansiToOem(reinterpret_cast<char*>(text), count);
    if (scramblesText(fcb)) datafile::scramble(fcb->scrambleWord, text, kTextSize);
}

void unscrambleText(const Drv_FCB* fcb, uint8_t* text) {
    if (scramblesText(fcb)) datafile::scramble(fcb->scrambleWord, text, kTextSize);
}

}  // namespace vdl::memo
