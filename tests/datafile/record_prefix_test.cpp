/*
 * Checks that a record's prefix decodes from its stored bytes into status and link, and encodes
 * back to the same bytes.
 */
#include "datafile/record_prefix.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vdl::datafile {
namespace {

TEST(RecordPrefix, StatusThenLittleEndianLink) {
    const uint8_t bytes[kPrefixSize] = {0x15, 0x04, 0x03, 0x02, 0x81};
    RecordPrefix p = RecordPrefix::decode(bytes);
    EXPECT_EQ(p.recordStatus, kStatusAdded | kStatusChanged | kStatusDeleted);
    EXPECT_EQ(p.recordLink, 0x81020304u);
    EXPECT_TRUE(p.deleted());
    EXPECT_FALSE(p.held());

    uint8_t again[kPrefixSize] = {};
    p.encode(again);
    EXPECT_EQ(0, std::memcmp(again, bytes, kPrefixSize));

    RecordPrefix held{kStatusAdded | kStatusHeld, 0};
    // The buffer still holds the first prefix, so byte 0 must go from 0x15 to 0x41, replaced and
    // not merged.
    held.encode(again);
    EXPECT_EQ(again[0], 0x41);
    EXPECT_TRUE(RecordPrefix::decode(again).held());
}

}  // namespace
}  // namespace vdl::datafile
