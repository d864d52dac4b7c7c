/*
 * Checks the arithmetic between record numbers, file offsets and file sizes. Slots of equal length
 * follow the data offset, and numbering starts at 1. The cases cover small tables with known
 * results, numbers large enough to overflow, and a slot-by-slot walk that serves as the model.
 */
#include "datafile/slot_math.h"

#include <gtest/gtest.h>

#include <random>

namespace vdl::datafile {
namespace {

TEST(SlotMath, RecordsFollowTheDescriptorTables) {
    const uint32_t data = 85 + 27 * 3;
    const uint16_t slot = *slotLengthFor(100);
    // Five bytes of prefix are added to the 100 of data. Record 3 then starts two slots in, at 166
    // + 210 = 376.
    EXPECT_EQ(slot, 105);
    EXPECT_EQ(recordPosition(data, slot, 1), static_cast<int32_t>(data));
    EXPECT_EQ(recordPosition(data, slot, 3), static_cast<int32_t>(data + 210));
    EXPECT_EQ(recordPosition(data, slot, 0), std::nullopt);
    EXPECT_EQ(slotLengthFor(65530), 65535);
    EXPECT_EQ(slotLengthFor(65531), std::nullopt);
    // Adding the prefix in 32 bits would wrap round to 4 and look like a valid length.
    EXPECT_EQ(slotLengthFor(UINT32_MAX), std::nullopt);
}

TEST(SlotMath, HugeRecordNumbersNeitherWrapNorPassTwoGigabytes) {
    const uint32_t data = 1000;
    const uint16_t slot = 65535;
    EXPECT_EQ(recordOffset(data, slot, UINT32_MAX), 1000 + int64_t{UINT32_MAX - 1} * 65535);
    EXPECT_EQ(recordPosition(data, slot, UINT32_MAX), std::nullopt);

    // The last record whose whole slot lies below 2 GB, and the next one.
    const uint32_t last = static_cast<uint32_t>((kMaxFilePosition + 1 - data) / slot);
    ASSERT_TRUE(recordPosition(data, slot, last).has_value());
    EXPECT_LE(*recordPosition(data, slot, last) + int64_t{slot} - 1, kMaxFilePosition);
    EXPECT_EQ(recordPosition(data, slot, last + 1), std::nullopt);

    EXPECT_EQ(recordCountForSize(data, slot, uint64_t{1} << 40), ((uint64_t{1} << 40) - data) / slot);
}

TEST(SlotMath, OffsetsAndRecordNumbersAgreeWithAWalkOverTheSlots) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        uint32_t data = 85 + rng() % 5000;
        // Yields 5 to 65535: from a bare prefix to the largest value the type holds.
        uint16_t slot = static_cast<uint16_t>(5 + rng() % 65531);
        uint64_t at = data;  // model: walk from record 1, slot by slot
        for (uint32_t n = 1; n <= 20; ++n, at += slot) {
            ASSERT_EQ(recordOffset(data, slot, n), static_cast<int64_t>(at));
            // The first and the last byte of a slot must both lead to its record number.
            EXPECT_EQ(recordNumberAt(data, slot, at), n);
            EXPECT_EQ(recordNumberAt(data, slot, at + slot - 1), n);
            EXPECT_EQ(recordCountForSize(data, slot, at + slot), n);
            EXPECT_EQ(recordCountForSize(data, slot, at + slot - 1), n - 1);  // a partial slot is no record
        }
        EXPECT_EQ(recordNumberAt(data, slot, data - 1), 0u);
        EXPECT_EQ(recordCountForSize(data, slot, data - 1), 0u);
    }
}

}  // namespace
}  // namespace vdl::datafile
