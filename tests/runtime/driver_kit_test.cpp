/*
 * Exercises the helpers for driver code that build C strings, complete file names, split option
 * text, name types and copy or rename files. The two option helpers take a pointer to the caller's
 * cursor and move it on, so repeated calls walk through one text. The string, name and equal-sign
 * tests run independent rows from a table, while the file test is a sequence in which calls rely
 * on what earlier ones left on disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace {

TEST(DriverKit, MakeCStringLengthConventions) {
    struct Case {
        const char* address;
        int32_t length;
        const char* expected;  // null: no string
    };
    const Case cases[] = {
        {"abc", VDL_TEXT_CSTRING, "abc"},
        {"\x03" "abcdef", VDL_TEXT_COUNTED, "abc"},
        {"abcdef", 2, "ab"},
        {"abc", 0, ""},
        {nullptr, 5, nullptr},
    };
    for (const Case& c : cases) {
        char* s = _drv_MakeCSTRING(c.address, c.length);
        if (c.expected == nullptr) {
            EXPECT_EQ(s, nullptr);
        } else {
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(s, c.expected);
        }
        // The string is a heap block that the caller must free; free also accepts the null result.
        std::free(s);
    }
}

TEST(DriverKit, ChkNameCompletesWithinBounds) {
    const std::string name75(75, 'n');
    struct Case {
        std::string name;
        const char* extension;
        int32_t flag;
        int32_t error;
        std::string expected;
    };
    // With flag 0 the extension is added only if the last path part has none, so the dot in
    // data.v2 does not count, whichever slash follows it. With flag 1 an existing extension is
    // replaced.
    const std::vector<Case> cases = {
        {"orders", ".DAT", 0, 0, "orders.DAT"},
        {"orders.dat", ".DAT", 0, 0, "orders.dat"},
        {"/data.v2/orders", ".DAT", 0, 0, "/data.v2/orders.DAT"},
        {"c:\\data.v2\\orders", ".DAT", 0, 0, "c:\\data.v2\\orders.DAT"},
        {"orders.dat", ".K01", 1, 0, "orders.K01"},
        {"orders", ".MEM", 1, 0, "orders.MEM"},
        {"  orders  ", ".DAT", 0, 0, "orders.DAT"},
        {"", ".DAT", 0, vdl::VDL_E_NO_NAME, ""},
        {"   ", ".DAT", 0, vdl::VDL_E_NO_NAME, ""},
        {name75, ".DAT", 0, 0, name75 + ".DAT"},                 // 79 characters fit in 80
        {name75 + "x", ".DAT", 0, vdl::VDL_E_NO_NAME, ""},      // 80 do not
    };
    for (const Case& c : cases) {
        char out[80 + 8];
        // The filler makes untouched bytes visible. Byte 80 must keep it, and the empty string
        // expected after an error shows that the helper wrote a terminator even then.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(_drv_ChkName(c.name.c_str(), c.extension, c.flag, out, 80), c.error) << c.name;
        EXPECT_EQ(std::string(out), c.expected) << c.name;
        EXPECT_EQ(out[80], '#') << "wrote past the buffer for " << c.name;
    }
}

std::vector<std::string> options(const char* text, uint32_t size = 64) {
    std::vector<std::string> out;
    const char* cursor = text;
    // An empty option marks the end of the text. The bound keeps the loop finite should a call
    // fail to move the cursor. The size passed in must not exceed the 64 bytes of option.
    for (int guard = 0; guard < 20; ++guard) {
        char option[64];
        if (_drv_NextDrvStr(&cursor, option, size) != 0) {
            out.push_back("<error>");
            continue;
        }
        if (option[0] == '\0') break;
        out.push_back(option);
    }
    return out;
}

TEST(DriverKit, NextDrvStrSplitsOptions) {
    using V = std::vector<std::string>;
    // The parentheses around V{...} keep its commas from being taken as separators of macro
    // arguments.
    EXPECT_EQ(options("/IGNORESTATUS=ON /MAINTAINHEADERTIME=ON "), (V{"IGNORESTATUS=ON", "MAINTAINHEADERTIME=ON"}));
    EXPECT_EQ(options("a=1, b = 2;c"), (V{"a=1", "b=2", "c"}));
    // Inside quotes, blanks and semicolons belong to the value and a doubled quote stands for one;
    // the enclosing quotes are dropped.
    EXPECT_EQ(options("NAME=\"x y;z\"\"q\" next"), (V{"NAME=x y;z\"q", "next"}));
    EXPECT_EQ(options(""), V{});
    EXPECT_EQ(options(" ,; "), V{});
    // An option too long for the buffer is refused and skipped, not cut.
    EXPECT_EQ(options("ABCDEFG XY", 5), (V{"<error>", "XY"}));
}

TEST(DriverKit, HasEqualSign) {
    struct Case {
        const char* text;
        int32_t answer;
        const char* rest;
    };
    // Blanks are skipped on both sides of the sign, and the cursor moves past leading blanks even
    // when no sign follows.
    const Case cases[] = {{"  =  ON", 1, "ON"}, {"=OFF", 1, "OFF"}, {"  ON", 0, "ON"}, {"", 0, ""}};
    for (const Case& c : cases) {
        const char* cursor = c.text;
        EXPECT_EQ(_drv_hasEqualSign(&cursor), c.answer) << c.text;
        EXPECT_STREQ(cursor, c.rest) << c.text;
    }
}

TEST(DriverKit, TypeNamesAndUpperCase) {
    EXPECT_STREQ(_drv_GetTypeName(6), "LONG");
    EXPECT_STREQ(_drv_GetTypeName(22), "GROUP");
    EXPECT_STREQ(_drv_GetTypeName(99), "UNKNOWN");
    // This must be an array, since the call changes the text in place and a string literal may not
    // be written to.
    char text[] = "ignoreStatus=on";
    _drv_Strup(text);
    EXPECT_STREQ(text, "IGNORESTATUS=ON");
}

TEST(DriverKit, CopyOrRenameFile) {
    vdl::test::TempDir dir;
    const std::string a = dir.file("a.dat");
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the first copy.
    std::ofstream(a) << "hello";
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("sub")));

    // Flag 0 copies and flag 1 renames. This copy creates b.dat, the obstacle for the refused
    // rename below, which in turn must leave a.dat in place for the move into sub.
    EXPECT_EQ(_drv_CopyOrRenameFile(a.c_str(), dir.file("b.dat").c_str(), 0), 0);
    EXPECT_EQ(_drv_PathIsDirectory(dir.file("sub").c_str()), 1);
    EXPECT_EQ(_drv_PathIsDirectory(dir.file("b.dat").c_str()), 0);
    // A rename never replaces an existing file.
    EXPECT_NE(_drv_CopyOrRenameFile(a.c_str(), dir.file("b.dat").c_str(), 1), 0);
    // A directory target keeps the source's name.
    EXPECT_EQ(_drv_CopyOrRenameFile(a.c_str(), dir.file("sub").c_str(), 1), 0);
    std::string moved;
    std::ifstream(dir.file("sub/a.dat")) >> moved;
    EXPECT_EQ(moved, "hello");
    EXPECT_EQ(_drv_CopyOrRenameFile(dir.file("missing.dat").c_str(), dir.file("c.dat").c_str(), 0), 2);
}

}  // namespace
