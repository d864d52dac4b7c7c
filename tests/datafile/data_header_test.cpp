/*
 * Checks the 85-byte data file header as raw bytes. A sample header is encoded and compared at
 * fixed offsets, then read back whole and field by field. The disk tests seal the plain image,
 * write it out with or without an owner word, damage the disk copy and read it back in place.
 * Signature faults must be refused in both forms, while the checksum counts just for owner
 * headers.
 */
#include "datafile/data_header.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/scramble.h"
#include "vdl/codes.h"

namespace vdl::datafile {
namespace {

// A header with a distinct value in every field, so a swapped or misplaced
// field shows up in the round trip.
DataHeader sample() {
    DataHeader h;
    h.fileAttributes = 0x00AE;
    h.storedKeys = 3;
    h.recordCount = 0x01020304;
    h.deletedCount = 0x05060708;
    h.storedFields = 0x090A;
    h.storedPictures = 0x0B0C;
    h.storedArrays = 0x0D0E;
    h.slotLength = 0x0F10;
    h.dataOffset = 0x11121314;
    h.highestLive = 0x15161718;
    h.lowestLive = 0x191A1B1C;
    h.firstDeleted = 0x1D1E1F20;
    std::memcpy(h.spareName.data(), "SPARE-NAME-X", 12);
    std::memcpy(h.memoFieldName.data(), "MEMO-FIELD-Y", 12);
    std::memcpy(h.namePrefix.data(), "ABC", 3);
    std::memcpy(h.fieldNamePrefix.data(), "DEF", 3);
    h.memoWidth = 0x2122;
    h.reserved = {1, 2, 3, 4, 5, 6};
    h.changeTime = 0x23242526;
    h.changeDate = 0x27282930;
    h.checksum = 0x3132;
    return h;
}

TEST(DataHeader, FieldsSitAtTheirOffsetsAndRoundTrip) {
    uint8_t b[kHeaderSize];
    sample().encode(b);
    // The sample sets no signature, so encode must supply these two bytes itself.
    EXPECT_EQ(b[0], 0x56);
    EXPECT_EQ(b[1], 0x33);
    EXPECT_EQ(b[4], 3);
    EXPECT_EQ(b[5], 0x04);   // recordCount, low byte first
    EXPECT_EQ(b[21], 0x14);  // dataOffset
    EXPECT_EQ(std::memcmp(b + 37, "SPARE-NAME-X", 12), 0);
    // The two three-byte prefixes lie side by side, so one compare covers both and their order.
    EXPECT_EQ(std::memcmp(b + 61, "ABCDEF", 6), 0);
    EXPECT_EQ(b[69], 1);
    EXPECT_EQ(b[83], 0x32);
    EXPECT_EQ(b[84], 0x31);

    uint8_t again[kHeaderSize];
    // Comparing bytes after a second encode catches a field that decode drops or puts elsewhere,
    // without naming each one.
    DataHeader::decode(b).encode(again);
    EXPECT_EQ(std::memcmp(b, again, kHeaderSize), 0);
    // The sample has more deleted than stored records, so the unsigned difference wraps to
    // 0xFBFBFBFC.
    EXPECT_EQ(DataHeader::decode(b).liveCount(), 0x01020304u - 0x05060708u);
}

TEST(DataHeader, SingleFieldReadsMatchTheDecodedHeader) {
    uint8_t b[kHeaderSize];
    const DataHeader h = sample();
    h.encode(b);
    EXPECT_EQ(header_field::recordCount(b), h.recordCount);
    EXPECT_EQ(header_field::deletedCount(b), h.deletedCount);
    EXPECT_EQ(header_field::slotLength(b), h.slotLength);
    EXPECT_EQ(header_field::dataOffset(b), h.dataOffset);
    EXPECT_EQ(header_field::highestLive(b), h.highestLive);
    EXPECT_EQ(header_field::lowestLive(b), h.lowestLive);
}

TEST(DataHeader, DiskRoundTripAndEveryVerifyFailure) {
    const uint16_t word = deriveScrambleWord("owner");
    const uint16_t otherWord = deriveScrambleWord("other");
    struct Case {
        const char* what;
        bool owner;
        uint16_t readWord;
        // Applied to the disk image after headerToDisk, so it hits scrambled bytes in the owner
        // rows.
        void (*damage)(uint8_t*);
        int32_t expected;
    };
    const Case cases[] = {
        {"plain header", false, 0, nullptr, 0},
        {"owner header", true, word, nullptr, 0},
        {"bad signature", false, 0, [](uint8_t* b) { b[1] = 0x34; }, VDL_E_BAD_HEADER},
        {"bad signature, owner", true, word, [](uint8_t* b) { b[0] = 0; }, VDL_E_BAD_HEADER},
        {"damaged owner header", true, word, [](uint8_t* b) { b[40] ^= 0x01; }, VDL_E_BAD_HEADER},
        {"damaged checksum", true, word, [](uint8_t* b) { b[84] ^= 0x80; }, VDL_E_BAD_HEADER},
        {"wrong owner string", true, otherWord, nullptr, VDL_E_BAD_HEADER},
        {"plain header ignores its checksum", false, 0, [](uint8_t* b) { b[83] = 0x77; }, 0},
    };
    for (const Case& c : cases) {
        uint8_t plain[kHeaderSize];
        sample().encode(plain);
        uint8_t disk[kHeaderSize];
        headerToDisk(plain, c.owner, word, disk);
        // headerToDisk also updates its input: the sample's 0x3132 gives way to the computed sum,
        // or to 0 without an owner.
        EXPECT_EQ(DataHeader::decode(plain).checksum, c.owner ? headerChecksum(plain) : 0) << c.what;
        if (c.damage) c.damage(disk);
        EXPECT_EQ(headerFromDisk(disk, c.owner, c.readWord), c.expected) << c.what;
        // A damaged header can still be accepted, as in the last row, but its bytes then differ
        // from the plain image.
        if (c.expected == 0 && !c.damage) {
            EXPECT_EQ(std::memcmp(disk, plain, kHeaderSize), 0) << c.what;
        }
    }
}

TEST(DataHeader, ChecksumIsTheByteSumWithoutItsOwnField) {
    uint8_t b[kHeaderSize];
    std::memset(b, 0xFF, sizeof b);
    // The sum is 21165, which fits in 16 bits; counting the checksum's own two bytes would give
    // 21675.
    EXPECT_EQ(headerChecksum(b), static_cast<uint16_t>(83 * 0xFF));
    sealChecksum(b, false);
    EXPECT_EQ(b[83], 0);
    EXPECT_EQ(b[84], 0);
    EXPECT_EQ(verifyHeader(b, false), VDL_E_BAD_HEADER);  // 0xFFFF is no signature
}

}  // namespace
}  // namespace vdl::datafile
