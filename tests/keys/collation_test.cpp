// The runtime's case and collation conversions.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "vdl/runtime.h"

namespace {

// Checks the runtime's collation and upper-casing conversions, which rewrite a buffer in place.
// The helper takes its text by value, converts that copy with the OEM or the ANSI routine and
// returns it, so tests can compare whole converted strings. The tests go from single bytes to
// chains of characters and short strings, and end with upper-casing.
std::string collated(std::string text, bool oem) {
    if (oem) Vdl$isfoemconvert(text.data(), uint32_t(text.size()));
    else Vdl$isfconvert(text.data(), uint32_t(text.size()));
    return text;
}

// Every byte gets its own weight: different texts never collate equal.
TEST(CollationTest, WeightsArePermutations) {
    for (bool oem : {false, true}) {
        std::set<unsigned char> weights;
        // The text is built by length, so byte 0 is converted too; two bytes sharing a weight
        // would leave the set below 256.
        for (int c = 0; c < 256; ++c) weights.insert(static_cast<unsigned char>(collated(std::string(1, char(c)), oem)[0]));
        EXPECT_EQ(weights.size(), 256u) << (oem ? "OEM" : "ANSI");
    }
}

// Characters listed in ascending collation order.
TEST(CollationTest, CharactersSortInDictionaryOrder) {
    struct Case {
        bool oem;
        const char* chain;
    };
    // Literals are split where a hex digit follows an escape, because \x takes every hex digit
    // after it: "\x80" "01" is one byte and then two digits.
    const Case cases[] = {
        // controls, space, no-break space, punctuation, symbols, digits, letters
        {false, "\x01\x1F\x20\xA0!/:@[`{~\xA1\xBF\x80" "01\xB9" "2\xB2" "3\xB3" "9"},
        {false, "Aa\xC0\xE0\xC1\xE1\xC4\xE4\xC5\xE5\xC6\xE6" "BbCc\xC7\xE7" "Dd\xD0\xF0" "Ee\xC8\xE8\xC9\xE9" "Ff\x83" "Gg"},
        {false, "Nn\xD1\xF1" "Oo\xD6\xF6\xD8\xF8\x8C\x9C" "PpSs\x8A\x9A\xDF" "TtUu\xDC\xFC" "Yy\xDD\xFD\x9F\xFF" "Zz\x8E\x9E\xDE\xFE"},
        {true, "\x01\x20\xFF!~\xAD\xB0\xDF" "12\xFD" "3"},
        {true, "Aa\x85\xA0\x83\x8E\x84\x8F\x86\x92\x91" "BbCc\x80\x87" "Ee\x8A\x90\x82\x88\x89" "Ff\x9F" "Nn\xA5\xA4"},
        {true, "Oo\x95\xA2\x93\x99\x94" "Ss\xE1" "Uu\x97\xA3\x96\x9A\x81" "Yy\x98" "Zz\xE0\xE2\xEA"},
    };
    for (const Case& c : cases) {
        std::string chain = collated(c.chain, c.oem);
        // Strictly rising neighbours order the whole chain; the casts keep weights from 128 up
        // from comparing as negative where char is signed.
        for (size_t i = 1; i < chain.size(); ++i)
            EXPECT_LT(static_cast<unsigned char>(chain[i - 1]), static_cast<unsigned char>(chain[i]))
                << (c.oem ? "OEM" : "ANSI") << " chain " << c.chain << " at " << i;
    }
    // The first differing weight decides: 'A' sorts before 'a', so the second letter is not
    // reached.
    EXPECT_LT(collated("Ab", false), collated("aB", false));
    EXPECT_LT(collated("ab", false), collated("Ba", false));
    EXPECT_LT(collated("AB  ", false), collated("ABC ", false));
}

TEST(CollationTest, UpperCaseOfCodePage1252) {
    // Codes without a capital in the page, and values outside 0 to 255, come back unchanged.
    const std::pair<int, int> cases[] = {
        {'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'1', '1'},   {0xE9, 0xC9}, {0xE0, 0xC0}, {0xFE, 0xDE},
        {0xFF, 0x9F}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E}, {0xDF, 0xDF}, {0xF7, 0xF7}, {0xB5, 0xB5},
        {0xC9, 0xC9}, {-1, -1},     {256, 256},
    };
    for (auto [in, out] : cases) EXPECT_EQ(Vdl$isftoupper(in), out) << in;
    std::string text = "stra\xDF" "e \xE9t\xE9 \xFF";
    Vdl$isfupper(text.data(), uint32_t(text.size()));
    EXPECT_EQ(text, "STRA\xDF" "E \xC9T\xC9 \x9F");
    Vdl$isfupper(nullptr, 4);  // no text: nothing happens
}

}  // namespace
