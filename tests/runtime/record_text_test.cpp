/*
 * Checks that clearing a record and converting its character set treat each byte by its field's
 * type. Declarations built here give the layout, and the tests fill the record with one known
 * byte, run the operation through the record's descriptor and compare every byte. The second
 * declaration repeats the checks for groups that are arrays, nested ones included.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vdl/program.h"

namespace {

using vdl::FieldType;

vdl::FileDecl mixedDecl() {
    vdl::FileDecl fileDecl;
    // The record has 13 bytes: N at 0 to 3, S at 4 to 6, GS at 7 and 8, GB at 9 and C at 10 to 12.
    // OVER lies over S and adds no length.
    fileDecl.fields = {
        {"N", FieldType::Long, 4},
        {"S", FieldType::String, 3},
        {"G", FieldType::Group, 0, {}, 0, "", {{"GS", FieldType::String, 2}, {"GB", FieldType::Byte, 1}}},
        {"C", FieldType::CString, 3},
        {"OVER", FieldType::Long, 4, {}, 0, "", {}, "", "S"},
    };
    return fileDecl;
}

TEST(RecordText, ClearByMode) {
    vdl::Declaration d(mixedDecl());
    ASSERT_EQ(d.recordLength(), 13u);
    struct Case {
        int32_t mode;
        std::string bytes;
    };
    // Mode 0 clears by type: numbers and C strings to zero bytes, strings to blanks. S must come
    // out blank although the number OVER shares its bytes. Modes -1 and 1 fill the whole record
    // whatever the types. The lengths are given because the texts contain NULs.
    const Case cases[] = {
        {0, std::string("\0\0\0\0   ", 7) + std::string("  \0\0\0\0", 6)},
        {-1, std::string(13, '\0')},
        {1, std::string(13, '\xff')},
    };
    for (const Case& c : cases) {
        // The filler is none of the expected values, so a byte that was skipped shows.
        std::memset(d.record(), 'x', d.recordLength());
        Vdl$CLEAR(d.record(), d.recordDesc(), c.mode);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(d.record()), 13), c.bytes) << c.mode;
    }
    char buffer[4];
    Vdl$storestr(buffer, 3, 0);
    // Three blanks fill the given size with no terminator, so the test adds one for the
    // comparison.
    buffer[3] = 0;
    EXPECT_STREQ(buffer, "   ");
}

TEST(RecordText, OemConversionTouchesTextOnly) {
    vdl::Declaration d(mixedDecl());
    std::memset(d.record(), 0x81, d.recordLength());  // 0x81 is u-umlaut in the OEM set
    Vdl$OEMTOANSIdesc(d.record(), d.recordDesc());
    const uint8_t* r = d.record();
    for (int i : {0, 1, 2, 3, 9}) EXPECT_EQ(r[i], 0x81) << "number byte " << i;
    for (int i : {4, 5, 6, 7, 8, 10, 11, 12}) EXPECT_EQ(r[i], 0xFC) << "text byte " << i;
    Vdl$ANSITOOEMdesc(d.record(), d.recordDesc());
    // Number bytes stayed 0x81 both ways and text bytes returned to it, so one value fits the
    // whole record.
    for (int i = 0; i < 13; ++i) EXPECT_EQ(r[i], 0x81) << i;
}

// Group arrays: every member repeats once per group element, at the group's
// element stride, through nested arrays too. The layout string marks each
// byte: n number, t text, c C string.
vdl::FileDecl groupArrayDecl() {
    vdl::FileDecl fileDecl;
    fileDecl.fields = {
        {"N", FieldType::Long, 4},
        {"G", FieldType::Group, 0, {3}, 0, "", {{"GS", FieldType::String, 2}, {"GB", FieldType::Byte, 1}}},
        {"H", FieldType::Group, 0, {2}, 0, "",
         {{"HA", FieldType::String, 2, {2}},
          {"I", FieldType::Group, 0, {2}, 0, "", {{"IS", FieldType::String, 1}, {"IB", FieldType::Byte, 1}}}}},
        {"C", FieldType::CString, 3},
    };
    return fileDecl;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

const std::string kGroupArrayLayout = "nnnn" + repeat("ttn", 3) + repeat("tttt" + repeat("tn", 2), 2) + "ccc";

TEST(RecordText, GroupArraysAreClearedAndConvertedInEveryElement) {
    vdl::Declaration d(groupArrayDecl());
    const size_t length = kGroupArrayLayout.size();
    ASSERT_EQ(d.recordLength(), length);
    std::string cleared, converted;
    // C strings side with numbers when cleared (zero bytes) but with text when converted, which is
    // why the layout has a letter of its own for them.
    for (char kind : kGroupArrayLayout) {
        cleared += kind == 't' ? ' ' : '\0';
        converted += kind == 'n' ? '\x81' : '\xFC';
    }
    std::memset(d.record(), 'x', length);
    Vdl$CLEAR(d.record(), d.recordDesc(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.record()), length), cleared);

    std::memset(d.record(), 0x81, length);
    Vdl$OEMTOANSIdesc(d.record(), d.recordDesc());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.record()), length), converted);
    Vdl$ANSITOOEMdesc(d.record(), d.recordDesc());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.record()), length), std::string(length, '\x81'));
}

}  // namespace
