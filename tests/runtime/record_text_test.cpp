#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vdl/program.h"

namespace {

using vdl::FieldType;

vdl::FileDecl mixedDecl() {
    vdl::FileDecl fileDecl;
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
    const Case cases[] = {
        {0, std::string("\0\0\0\0   ", 7) + std::string("  \0\0\0\0", 6)},
        {-1, std::string(13, '\0')},
        {1, std::string(13, '\xff')},
    };
    for (const Case& c : cases) {
        std::memset(d.record(), 'x', d.recordLength());
        Vdl$CLEAR(d.record(), d.recordDesc(), c.mode);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(d.record()), 13), c.bytes) << c.mode;
    }
    char buffer[4];
    Vdl$storestr(buffer, 3, 0);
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
    for (int i = 0; i < 13; ++i) EXPECT_EQ(r[i], 0x81) << i;
}

}  // namespace
