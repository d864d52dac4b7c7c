/*
 * Turns small file declarations into live vdl::Declaration objects and compares the resulting
 * record bytes, field descriptors, key blocks and memo blocks with values worked out by hand.
 * Three tests start from the same orders declaration, and their assertions quote its offsets as
 * plain numbers, so resizing one field shifts many expectations further down. Each test builds its
 * own Declaration, so no record content passes between tests. Inside the round-trip test, however,
 * later checks depend on what earlier writes left in the record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "vdl/program.h"

namespace {

using vdl::FieldType;

vdl::FileDecl ordersDecl() {
    vdl::FileDecl fileDecl;
    fileDecl.name = "orders";
    fileDecl.owner = "pw";
    fileDecl.attributes = VDL_FO_CREATE;
    // Numbers count from 1 in declaration order, with group members numbered right after their
    // group. Offsets run on from the previous field's end: ORD:WHEN takes 2 + 1 = 3 bytes, so
    // ORD:PRICE starts at 14 + 3 = 17 and its three elements of 4 end at 29. ORD:STAMP names
    // ORD:WHEN as the field it lies over and does not move the next offset, although its fourth
    // byte, at 17, falls into ORD:PRICE.
    fileDecl.fields = {
        {"ORD:NUMBER", FieldType::Long, 4},                                         // 1 @0
        {"ORD:NAME", FieldType::String, 10, {}, 0, "@s10"},                         // 2 @4
        {"ORD:WHEN", FieldType::Group, 0, {}, 0, "",                                // 3 @14
         {{"ORD:DAY", FieldType::Short, 2}, {"ORD:HOUR", FieldType::Byte, 1}}},     // 4 @14, 5 @16
        {"ORD:STAMP", FieldType::Long, 4, {}, 0, "", {}, "", "ORD:WHEN"},           // 6 @14 over 3
        {"ORD:PRICE", FieldType::Decimal, 4, {3}, 2},                               // 7 @17, 3 x 4
        {"ORD:RATE", FieldType::Real, 8, {}, 0, "", {}, "RATE2"},                   // 8 @29
    };
    // Key components are field numbers. The second key takes field 2 and then field 1 with a minus
    // sign, which must survive into the key block.
    fileDecl.keys = {{"ORDKEY", "ORD:BYNUMBER", 0, {1}}, {"", "ORD:BYNAME", VDL_KEY_NOCASE, {2, -1}}};
    fileDecl.memos = {{"ORDMEMO", "ORD:NOTES", 100, 0}};
    return fileDecl;
}

TEST(Declaration, LayoutAndRecordDescription) {
    vdl::Declaration d(ordersDecl());
    const VdlRecordDesc* desc = d.recordDesc();
    ASSERT_NE(desc, nullptr);
    ASSERT_EQ(+desc->descriptorCount, 9u);
    EXPECT_EQ(d.recordLength(), 37u);
    EXPECT_EQ(+d.file()->recordLength, 37u);
    const VdlFieldDesc& record = desc->descriptors[0];
    // The unary plus passes a promoted copy, so gtest binds no reference to the struct's member
    // and a uint8_t prints as a number, not as a character.
    EXPECT_EQ(+record.typeCode, 22);
    EXPECT_EQ(+record.offset, 0u);
    EXPECT_EQ(+record.elementSize, 37u);
    // The count takes in the two members nested in ORD:WHEN, not just the six top-level fields.
    EXPECT_EQ(+record.groupFieldCount, 8u);
    EXPECT_STREQ(record.firstName, "");

    struct Expect {
        const char* name;
        uint32_t number;
        uint8_t type;
        uint32_t offset;
        uint32_t elementSize;
        uint8_t overlays;
        uint32_t groupFieldCount;
    };
    const Expect expected[] = {
        {"ORD:NUMBER", 1, 6, 0, 4, 0, 0}, {"ORD:NAME", 2, 18, 4, 10, 0, 0}, {"ORD:WHEN", 3, 22, 14, 3, 0, 2},
        {"ORD:DAY", 4, 2, 14, 2, 0, 0},   {"ORD:HOUR", 5, 1, 16, 1, 0, 0},  {"ORD:STAMP", 6, 6, 14, 4, 1, 0},
        {"ORD:PRICE", 7, 10, 17, 4, 0, 0}, {"RATE2", 8, 9, 29, 8, 0, 0},
    };
    for (const Expect& e : expected) {
        // The fatal assertion leaves the test on a wrong number, before f is dereferenced.
        // ORD:RATE is looked up as RATE2, the second name in its declaration.
        ASSERT_EQ(d.fieldNumber(e.name), e.number) << e.name;
        const VdlFieldDesc* f = d.field(e.name);
        EXPECT_EQ(+f->typeCode, e.type) << e.name;
        EXPECT_EQ(+f->offset, e.offset) << e.name;
        EXPECT_EQ(+f->elementSize, e.elementSize) << e.name;
        EXPECT_EQ(+f->overlays, e.overlays) << e.name;
        EXPECT_EQ(+f->groupFieldCount, e.groupFieldCount) << e.name;
    }
    // Lookup ignores case. The element size checked above is that of one element, so the 3 here is
    // what makes the field 12 bytes long.
    EXPECT_EQ(+d.field("ord:price")->dimensionCount, 1u);
    EXPECT_EQ(+d.field("ord:price")->dimensions[0], 3u);
    EXPECT_EQ(+d.field("ord:price")->decimalPlaces, 2);
    EXPECT_STREQ(d.field("ORD:NAME")->picture, "@s10");
    EXPECT_STREQ(d.field("RATE2")->firstName, "ORD:RATE");

    // The record starts cleared: text blank, numbers zero.
    EXPECT_EQ(d.getString("ORD:NAME", 0, false), std::string(10, ' '));
    EXPECT_EQ(d.getInt("ORD:NUMBER"), 0);
}

TEST(Declaration, FileObjectKeysAndMemos) {
    vdl::Declaration d(ordersDecl());
    fileObject* f = d.file();
    EXPECT_STREQ(f->name.address, "orders");
    EXPECT_EQ(+f->name.length, VDL_TEXT_CSTRING);
    EXPECT_STREQ(f->owner.address, "pw");
    EXPECT_EQ(+f->recordBuffer, d.record());
    EXPECT_EQ(+f->attributes, VDL_FO_CREATE);
    ASSERT_EQ(+f->keyCount, 2);
    // The file block and the accessor must expose the same key array, and the key in turn points
    // back to the file block.
    EXPECT_EQ(+f->keys, d.key(0));
    const VdlKeyDecl* k = d.key(1);
    EXPECT_STREQ(k->label.address, "ORD:BYNAME");
    EXPECT_STREQ(k->externalName.address, "");
    EXPECT_EQ(+k->attributes, VDL_KEY_NOCASE);
    ASSERT_EQ(+k->componentCount, 2);
    EXPECT_EQ(+k->components[0], 2);
    EXPECT_EQ(+k->components[1], -1);
    EXPECT_EQ(+k->file, f);
    ASSERT_EQ(+f->memoCount, 1);
    EXPECT_EQ(+f->memos[0].size, 100u);
    EXPECT_EQ(d.memo(0), "");  // no buffer until the driver gives one
}

TEST(Declaration, CountedNamesAndNoDescriptor) {
    vdl::FileDecl fileDecl;
    fileDecl.name = "abc";
    fileDecl.textLength = VDL_TEXT_COUNTED;
    fileDecl.noRecordDescriptor = true;
    vdl::Declaration d(fileDecl);
    EXPECT_EQ(+d.file()->name.length, VDL_TEXT_COUNTED);
    // The first byte holds the length, 3. The literal is split because a, b and c are hex digits
    // and would otherwise be read as part of the escape.
    EXPECT_EQ(std::string(d.file()->name.address, 4), "\x03" "abc");
    EXPECT_EQ(+d.file()->recordDesc, nullptr);
    // With no keys or memos declared, these pointers are null rather than pointing at empty
    // arrays.
    EXPECT_EQ(+d.file()->keys, nullptr);
    EXPECT_EQ(+d.file()->memos, nullptr);
}

TEST(Declaration, TypedFieldsRoundTrip) {
    vdl::Declaration d(ordersDecl());
    d.setInt("ORD:NUMBER", -2);
    EXPECT_EQ(d.getInt("ORD:NUMBER"), -2);
    EXPECT_EQ(std::memcmp(d.record(), "\xFE\xFF\xFF\xFF", 4), 0);  // little-endian
    d.setInt("ORD:DAY", 0x1234);
    EXPECT_EQ(d.record()[14], 0x34);
    d.setInt("ORD:HOUR", 200);
    EXPECT_EQ(d.getInt("ORD:HOUR"), 200);
    // The two writes above leave 34 12 C8 in bytes 14 to 16. The top byte comes from byte 17, the
    // start of ORD:PRICE, which is still zero here; setting price element 0 earlier could break
    // this check.
    EXPECT_EQ(d.getInt("ORD:STAMP"), static_cast<int32_t>(0x00C81234));  // overlays both
    d.setReal("RATE2", 1.0);
    // As an IEEE double 1.0 is 3FF0000000000000, stored low byte first. The explicit length
    // matters because a string comparison would stop at the first zero byte.
    EXPECT_EQ(std::memcmp(d.record() + 29, "\0\0\0\0\0\0\xF0\x3F", 8), 0);
    d.setString("ORD:NAME", "Smith");
    EXPECT_EQ(d.getString("ORD:NAME"), "Smith");
    d.setString("ORD:NAME", "A name much too long");
    // Text that is too long is cut to the field's 10 bytes, whereas a number that does not fit
    // throws, as checked further down.
    EXPECT_EQ(d.getString("ORD:NAME"), "A name muc");

    struct Dec {
        std::string in;
        std::vector<uint8_t> bytes;
        std::string out;
    };
    // Four bytes give eight half-byte places: the first holds the sign, F for negative and 0
    // otherwise, and the other seven hold digits, two of them decimals. So -123.45 becomes F
    // 0012345, and 99999.99 is the largest value that fits.
    const std::vector<Dec> decimals = {
        {"-123.45", {0xF0, 0x01, 0x23, 0x45}, "-123.45"},
        {"7", {0x00, 0x00, 0x07, 0x00}, "7.00"},
        {"0.005", {0x00, 0x00, 0x00, 0x01}, "0.01"},    // rounded to the places
        {"-0.001", {0x00, 0x00, 0x00, 0x00}, "0.00"},   // no negative zero
        {"99999.99", {0x09, 0x99, 0x99, 0x99}, "99999.99"},
    };
    for (const Dec& c : decimals) {
        d.setDecimal("ORD:PRICE", c.in, 2);
        // Element indexes start at 0, so index 2 begins at 17 + 2 * 4 = 25 and ends where RATE2
        // starts.
        EXPECT_EQ(std::vector<uint8_t>(d.record() + 25, d.record() + 29), c.bytes) << c.in;
        EXPECT_EQ(d.getDecimalText("ORD:PRICE", 2), c.out) << c.in;
    }
    d.setDecimal("ORD:PRICE", static_cast<long double>(-12.5), 0);
    // Exact comparison works because -12.5 has an exact binary form and fits in two decimals.
    EXPECT_EQ(d.getDecimal("ORD:PRICE", 0), -12.5L);
    // With two decimals 100000 needs eight digits, one more than there is room for.
    EXPECT_THROW(d.setDecimal("ORD:PRICE", "100000", 0), std::out_of_range);
    EXPECT_THROW(d.setDecimal("ORD:PRICE", "12x", 0), std::invalid_argument);
    EXPECT_THROW(d.setInt("ORD:PRICE", 1, 3), std::out_of_range);  // past the last element
    EXPECT_THROW(d.setInt("ORD:HOUR", 256), std::out_of_range);
    EXPECT_THROW(d.getInt("NOPE"), std::invalid_argument);
}

TEST(Declaration, ExplicitOffsetsForOddLayouts) {
    vdl::FileDecl fileDecl;
    fileDecl.fields = {{"A", FieldType::Long, 4}, {"GAP", FieldType::Byte, 1}, {"B", FieldType::Short, 2}};
    fileDecl.fields[1].offset = 10;  // leaves a hole
    fileDecl.fields[2].offset = 2;   // over nothing that starts there
    fileDecl.fields[2].overlays = true;
    fileDecl.recordType = 18;
    vdl::Declaration d(fileDecl);
    EXPECT_EQ(+d.field("GAP")->offset, 10u);
    EXPECT_EQ(+d.field("B")->offset, 2u);
    EXPECT_EQ(+d.field("B")->overlays, 1);
    // The length is the furthest end of any field: GAP ends at 10 + 1 = 11. Neither the sum of the
    // sizes, 7, nor the end of the last field, 2 + 2 = 4, would give it.
    EXPECT_EQ(d.recordLength(), 11u);
    EXPECT_EQ(+d.recordDesc()->descriptors[0].typeCode, 18);
}

}  // namespace
