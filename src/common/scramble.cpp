/*
 * Sums the byte pairs of an owner string into a 16-bit word and XORs such a word over blocks in
 * place.
 */
#include "common/scramble.h"

#include "common/le.h"

namespace vdl::datafile {

uint16_t deriveScrambleWord(std::string_view owner) {
    uint16_t word = kScrambleStart;
    const auto* bytes = reinterpret_cast<const uint8_t*>(owner.data());
    // For "ABC" only 0x4241 is added: 0x6B4E + 0x4241 = 0xAD8F.
    for (size_t i = 0; i + 1 < owner.size(); i += 2) word = static_cast<uint16_t>(word + le::u16(bytes + i));
    return word;
}

void scramble(uint16_t word, uint8_t* p, size_t n) {
    for (size_t i = 0; i + 1 < n; i += 2) le::put16(p + i, static_cast<uint16_t>(le::u16(p + i) ^ word));
}

}  // namespace vdl::datafile
