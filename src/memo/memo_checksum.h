// The checksum a memo read takes of the memo buffer, so that a put of an
// unchanged memo writes nothing. Kept only in memory, never stored.
// CRC-16 with the reflected polynomial 0xA001, starting value 0, no final
// XOR, one table step per byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdl::memo {

uint16_t memoChecksum(uint16_t value, const void* bytes, size_t count);

}  // namespace vdl::memo
