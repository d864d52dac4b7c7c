/*
 * Compares the word derived from an owner text with sums written out by hand, and the scrambling
 * with an XOR done byte by byte. The word goes over the data two bytes at a time, so using the
 * same word twice gives the data back. A different word does not.
 */
#include "common/scramble.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vdl::datafile {
namespace {

TEST(Scramble, WordIsTheStartPlusTheOwnersWords) {
    EXPECT_EQ(deriveScrambleWord(""), kScrambleStart);
    EXPECT_EQ(deriveScrambleWord("a"), kScrambleStart);  // an odd last character is ignored
    // The first character is the low byte: 'a' is 0x61 and 'b' is 0x62, which makes 0x6261.
    EXPECT_EQ(deriveScrambleWord("ab"), static_cast<uint16_t>(kScrambleStart + 0x6261));
    EXPECT_EQ(deriveScrambleWord("abc"), deriveScrambleWord("ab"));
    // Forty bytes are twenty words of 0xFFFF. Each takes 1 off modulo 65536, so the result is the
    // start minus 20.
    std::string high(40, '\xFF');  // the sum wraps at 65536
    EXPECT_EQ(deriveScrambleWord(high), static_cast<uint16_t>(kScrambleStart + 20 * 0xFFFF));
}

TEST(Scramble, RoundTripsWithTheRightOwnerOnlyAndKeepsAnOddLastByte) {
    std::mt19937 rng(2024);
    const uint16_t right = deriveScrambleWord("Secret");
    const uint16_t wrong = deriveScrambleWord("secret");
    ASSERT_NE(right, wrong);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> original(rng() % 64 + 1);
        for (uint8_t& b : original) b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> data = original;
        scramble(right, data.data(), data.size());
        if (data.size() % 2) {
            EXPECT_EQ(data.back(), original.back());
        }
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            EXPECT_EQ(data[i], original[i] ^ static_cast<uint8_t>(right));
            EXPECT_EQ(data[i + 1], original[i + 1] ^ static_cast<uint8_t>(right >> 8));
        }
        std::vector<uint8_t> misread = data;
        scramble(wrong, misread.data(), misread.size());
        // A single byte is never changed, so even the wrong word would leave it equal.
        if (original.size() >= 2) {
            EXPECT_NE(misread, original);
        }
        scramble(right, data.data(), data.size());
        EXPECT_EQ(data, original);
    }
}

}  // namespace
}  // namespace vdl::datafile
