/*
 * Moves the data file header between its struct, its plain bytes and its disk bytes. Going out,
 * the struct is encoded, then headerToDisk seals the checksum and scrambles a copy; coming in,
 * headerFromDisk unscrambles and verifies before the fields are decoded. decode and encode check
 * nothing. The checksum covers plain bytes, so sealing must follow the last change to them and
 * precede scrambling.
 */
#include "datafile/data_header.h"

#include <cstring>

#include "common/le.h"
#include "common/scramble.h"
#include "vdl/codes.h"

namespace vdl::datafile {

namespace {

template <size_t N>
void getBytes(const uint8_t* p, std::array<uint8_t, N>& out) {
    std::memcpy(out.data(), p, N);
}

template <size_t N>
void putBytes(uint8_t* p, const std::array<uint8_t, N>& in) {
    std::memcpy(p, in.data(), N);
}

}  // namespace

// Fields are packed without padding, so recordCount sits at odd offset 5 and is assembled from
// single bytes. An offset changed here must change in encode and in header_field too.
DataHeader DataHeader::decode(const uint8_t* b) {
    DataHeader h;
    h.fileSignature = le::u16(b + 0);
    h.fileAttributes = le::u16(b + 2);
    h.storedKeys = le::u8(b + 4);
    h.recordCount = le::u32(b + 5);
    h.deletedCount = le::u32(b + 9);
    h.storedFields = le::u16(b + 13);
    h.storedPictures = le::u16(b + 15);
    h.storedArrays = le::u16(b + 17);
    h.slotLength = le::u16(b + 19);
    h.dataOffset = le::u32(b + 21);
    h.highestLive = le::u32(b + 25);
    h.lowestLive = le::u32(b + 29);
    h.firstDeleted = le::u32(b + 33);
    getBytes(b + 37, h.spareName);
    getBytes(b + 49, h.memoFieldName);
    getBytes(b + 61, h.namePrefix);
    getBytes(b + 64, h.fieldNamePrefix);
    h.memoWidth = le::u16(b + 67);
    getBytes(b + 69, h.reserved);
    h.changeTime = le::u32(b + 75);
    h.changeDate = le::u32(b + 79);
    h.checksum = le::u16(b + 83);
    return h;
}

void DataHeader::encode(uint8_t* b) const {
    le::put16(b + 0, fileSignature);
    le::put16(b + 2, fileAttributes);
    le::put8(b + 4, storedKeys);
    le::put32(b + 5, recordCount);
    le::put32(b + 9, deletedCount);
    le::put16(b + 13, storedFields);
    le::put16(b + 15, storedPictures);
    le::put16(b + 17, storedArrays);
    le::put16(b + 19, slotLength);
    le::put32(b + 21, dataOffset);
    le::put32(b + 25, highestLive);
    le::put32(b + 29, lowestLive);
    le::put32(b + 33, firstDeleted);
    putBytes(b + 37, spareName);
    putBytes(b + 49, memoFieldName);
    putBytes(b + 61, namePrefix);
    putBytes(b + 64, fieldNamePrefix);
    le::put16(b + 67, memoWidth);
    putBytes(b + 69, reserved);
    le::put32(b + 75, changeTime);
    le::put32(b + 79, changeDate);
    le::put16(b + 83, checksum);
}

uint16_t headerChecksum(const uint8_t* plain) {
    uint32_t sum = 0;
    // Stopping before byte 83 has the effect of counting the checksum as zero. The largest sum, 83
    // * 255 = 21165, fits 16 bits.
    for (size_t i = 0; i < kHeaderChecksumAt; ++i) sum += plain[i];
    return static_cast<uint16_t>(sum);
}

void sealChecksum(uint8_t* plain, bool owner) {
    le::put16(plain + kHeaderChecksumAt, owner ? headerChecksum(plain) : 0);
}

void scrambleHeader(uint8_t* bytes, uint16_t word) {
    // The 80 bytes make 40 whole words, so no odd byte stays plain.
    scramble(word, bytes + kHeaderScrambleBegin, kHeaderScrambleLength);
}

int32_t verifyHeader(const uint8_t* plain, bool owner) {
    if (le::u16(plain) != kSignature) return VDL_E_BAD_HEADER;
    // Without an owner the stored checksum is not looked at.
    if (owner && le::u16(plain + kHeaderChecksumAt) != headerChecksum(plain)) return VDL_E_BAD_HEADER;
    return 0;
}

int32_t headerFromDisk(uint8_t* bytes, bool owner, uint16_t word) {
    // The signature is plain on disk, so a foreign file is refused with its bytes unchanged. After
    // a checksum failure they stay unscrambled, and a second call on the same buffer would
    // scramble them again.
    if (le::u16(bytes) != kSignature) return VDL_E_BAD_HEADER;
    if (owner) scrambleHeader(bytes, word);
    return verifyHeader(bytes, owner);
}

void headerToDisk(uint8_t* plain, bool owner, uint16_t word, uint8_t* out) {
    sealChecksum(plain, owner);
    // Scrambling works on this copy, so plain stays readable; the two buffers must not overlap.
    std::memcpy(out, plain, kHeaderSize);
    if (owner) scrambleHeader(out, word);
}

}  // namespace vdl::datafile
