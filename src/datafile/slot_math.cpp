/*
 * Converts between record numbers, slot lengths and file offsets by plain arithmetic, without
 * reading the file.
 */
#include "datafile/slot_math.h"

#include "datafile/record_prefix.h"

namespace vdl::datafile {

std::optional<uint16_t> slotLengthFor(uint32_t recordLength) {
    uint64_t slot = uint64_t{recordLength} + kPrefixSize;
    // The longest record that fits has 65530 bytes.
    if (slot > UINT16_MAX) return std::nullopt;
    return static_cast<uint16_t>(slot);
}

int64_t recordOffset(uint32_t dataOffset, uint16_t slotLength, uint32_t n) {
    return int64_t{dataOffset} + (int64_t{n} - 1) * int64_t{slotLength};
}

std::optional<int32_t> recordPosition(uint32_t dataOffset, uint16_t slotLength, uint32_t n) {
    if (n == 0) return std::nullopt;
    int64_t at = recordOffset(dataOffset, slotLength, n);
    // The slot's last byte must fit too: with dataOffset 200 and slotLength 69, record 3 covers
    // 338 to 406.
    int64_t last = at + (slotLength == 0 ? 0 : slotLength - 1);
    if (last > kMaxFilePosition) return std::nullopt;
    return static_cast<int32_t>(at);
}

uint64_t recordNumberAt(uint32_t dataOffset, uint16_t slotLength, uint64_t offset) {
    if (slotLength == 0 || offset < dataOffset) return 0;
    // No upper limit is applied, so an offset past the last record still gets a number.
    return (offset - dataOffset) / slotLength + 1;
}

uint64_t recordCountForSize(uint32_t dataOffset, uint16_t slotLength, uint64_t fileSize) {
    if (slotLength == 0 || fileSize < dataOffset) return 0;
    // The division drops a partial slot at the end: (400 - 200) / 69 gives 2.
    return (fileSize - dataOffset) / slotLength;
}

}  // namespace vdl::datafile
