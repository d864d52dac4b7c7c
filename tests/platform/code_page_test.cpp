// Code page 437 <-> 1252: every byte with a counterpart survives the round
// trip both ways; the others become '?'.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/platform.h"

namespace vdl::platform {
namespace {

// The converter works in place on a buffer of char, so one byte goes through a local copy. The
// result returns as unsigned char: where char is signed, 0xE9 would otherwise compare as a
// negative number and never equal the table's value.
unsigned char toAnsi(unsigned char b) {
    char c = static_cast<char>(b);
    oemToAnsi(&c, 1);
    return static_cast<unsigned char>(c);
}

unsigned char toOem(unsigned char b) {
    char c = static_cast<char>(b);
    ansiToOem(&c, 1);
    return static_cast<unsigned char>(c);
}

TEST(CodePageTest, KnownPairs) {
    struct Case {
        unsigned char oem, ansi;
    } const cases[] = {
        {'A', 'A'},   {0x00, 0x00}, {0x7F, 0x7F}, {0x80, 0xC7}, {0x81, 0xFC}, {0x9B, 0xA2}, {0x9F, 0x83},
        {0xA5, 0xD1}, {0xE1, 0xDF}, {0xE6, 0xB5}, {0xF6, 0xF7}, {0xF8, 0xB0}, {0xFA, 0xB7}, {0xFF, 0xA0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toAnsi(c.oem), c.ansi) << std::hex << int(c.oem);
        EXPECT_EQ(toOem(c.ansi), c.oem) << std::hex << int(c.ansi);
    }
}

TEST(CodePageTest, WithoutCounterpartBecomesQuestionMark) {
    for (unsigned char oem : {0xB0, 0xC4, 0xE0, 0x9E, 0xEC}) EXPECT_EQ(toAnsi(oem), '?') << std::hex << int(oem);
    // The two lists differ because a byte can lack a counterpart in one direction only as a
    // number: 0x80 fails from ANSI here, yet OEM 0x80 converts to 0xC7 above.
    for (unsigned char ansi : {0x80, 0x81, 0x99, 0xC0, 0xFE}) EXPECT_EQ(toOem(ansi), '?') << std::hex << int(ansi);
}

TEST(CodePageTest, RoundTripOfAllBytes) {
    std::set<unsigned char> ansiSeen;
    int oemWithCounterpart = 0;
    for (int b = 0; b < 256; ++b) {
        const unsigned char oem = static_cast<unsigned char>(b);
        const unsigned char ansi = toAnsi(oem);
        // '?' is both the mark for "no counterpart" and a real character, so byte 0x3F itself must
        // still be counted; only other bytes that give '?' are skipped.
        if (ansi == '?' && oem != '?') continue;
        ++oemWithCounterpart;
        EXPECT_EQ(toOem(ansi), oem) << std::hex << b;
        EXPECT_TRUE(ansiSeen.insert(ansi).second) << "two OEM bytes share ANSI " << std::hex << int(ansi);
    }
    int ansiWithCounterpart = 0;
    for (int b = 0; b < 256; ++b) {
        const unsigned char ansi = static_cast<unsigned char>(b);
        const unsigned char oem = toOem(ansi);
        if (oem == '?' && ansi != '?') continue;
        ++ansiWithCounterpart;
        EXPECT_EQ(toAnsi(oem), ansi) << std::hex << b;
    }
    // 128 shared ASCII bytes and the 54 characters both upper halves hold.
    EXPECT_EQ(oemWithCounterpart, 128 + 54);
    // Equal counts, 182 each way, together with both round trips make the mapping one to one
    // between the bytes that have counterparts.
    EXPECT_EQ(ansiWithCounterpart, oemWithCounterpart);
}

TEST(CodePageTest, ConvertsInPlaceKeepingLength) {
    std::string text = "caf\x82 \x9b";  // "café ¢" in OEM
    oemToAnsi(text.data(), text.size());
    EXPECT_EQ(text, "caf\xe9 \xa2");
    ansiToOem(text.data(), text.size());
    EXPECT_EQ(text, "caf\x82 \x9b");
}

}  // namespace
}  // namespace vdl::platform
