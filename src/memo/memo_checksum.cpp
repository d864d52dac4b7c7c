#include "memo/memo_checksum.h"

#include <array>

namespace vdl::memo {

namespace {

constexpr std::array<uint16_t, 256> makeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t v = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) v = static_cast<uint16_t>((v & 1) ? (v >> 1) ^ 0xA001 : v >> 1);
        table[i] = v;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = makeTable();

}  // namespace

uint16_t memoChecksum(uint16_t value, const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < count; ++i) value = static_cast<uint16_t>((value >> 8) ^ kTable[(value ^ p[i]) & 0xFF]);
    return value;
}

}  // namespace vdl::memo
