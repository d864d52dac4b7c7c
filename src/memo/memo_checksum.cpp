#include "memo/memo_checksum.h"

#include <array>

namespace vdl::memo {

namespace {

// tables[0] is the one-byte step; tables[k] steps a byte followed by k zero
// bytes, so eight bytes are taken with eight independent look-ups.
using Tables = std::array<std::array<uint16_t, 256>, 8>;

constexpr Tables makeTables() {
    Tables t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t v = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) v = static_cast<uint16_t>((v & 1) ? (v >> 1) ^ 0xA001 : v >> 1);
        t[0][i] = v;
    }
    for (size_t k = 1; k < t.size(); ++k)
        for (unsigned i = 0; i < 256; ++i)
            t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    return t;
}

constexpr Tables kTables = makeTables();

}  // namespace

uint16_t memoChecksum(uint16_t value, const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (; count >= 8; p += 8, count -= 8) {
        value = static_cast<uint16_t>(kTables[7][(value ^ p[0]) & 0xFF] ^ kTables[6][((value >> 8) ^ p[1]) & 0xFF] ^
                                      kTables[5][p[2]] ^ kTables[4][p[3]] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^
                                      kTables[1][p[6]] ^ kTables[0][p[7]]);
    }
    for (; count != 0; ++p, --count) value = static_cast<uint16_t>((value >> 8) ^ kTables[0][(value ^ *p) & 0xFF]);
    return value;
}

}  // namespace vdl::memo
