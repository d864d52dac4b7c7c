// Where records lie in a data file: record n (from 1) starts at
// dataOffset + (n - 1) * slotLength, and its slot is the 5-byte prefix
// followed by the record's bytes. All arithmetic is done in 64 bits, so no
// record number or file size can wrap; the 2 GB limit of the format (every
// file position is a signed 32-bit value) is checked separately.
#pragma once

#include <cstdint>
#include <optional>

namespace vdl::datafile {

constexpr int64_t kMaxFilePosition = INT32_MAX;

// Slot length for a record length: record length + 5, or nothing when that
// does not fit the header's 16-bit field.
std::optional<uint16_t> slotLengthFor(uint32_t recordLength);

// Offset of record n in 64 bits (n = 0 gives the position one slot before
// record 1, which callers must not use).
int64_t recordOffset(uint32_t dataOffset, uint16_t slotLength, uint32_t n);

// Offset of record n as a file position: nothing for record 0, or when any
// byte of the record's slot would lie beyond the largest signed 32-bit
// position.
std::optional<int32_t> recordPosition(uint32_t dataOffset, uint16_t slotLength, uint32_t n);

// Number of the record whose slot holds file offset `offset`; 0 for an
// offset in the header and tables or when slotLength is 0.
uint64_t recordNumberAt(uint32_t dataOffset, uint16_t slotLength, uint64_t offset);

// Number of whole slots in a file of `fileSize` bytes.
uint64_t recordCountForSize(uint32_t dataOffset, uint16_t slotLength, uint64_t fileSize);

}  // namespace vdl::datafile
