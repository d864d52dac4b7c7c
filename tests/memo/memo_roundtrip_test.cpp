// Memos written and read back: sizes around the block boundary, the largest
// declarable memo, binary contents, the OEM character set and scrambling.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "memo/memo_file.h"
#include "memo_fixture.h"

namespace vdl::test {
namespace {

std::string letters(size_t n) {
    std::string s(n, 'a');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

struct RoundTrip {
    const char* name;
    MemoOptions options;
    std::string stored;    // what the program puts in the buffer
    std::string readBack;  // what a read gives (before padding with spaces)
    uint32_t blocks;       // blocks the memo file holds afterwards
    char fill = ' ';       // the rest of the buffer: a binary memo is NUL-filled
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class MemoRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(MemoRoundTrip, ReadsBackWhatWasWritten) {
    const RoundTrip& c = GetParam();
    MemoTable table(c.options);
    table.beginNew();
    table.setText(c.stored, c.fill);
    ASSERT_EQ(memo::writeMemo(table.fcb()), 0);
    const uint32_t pointer = table.pointer();
    EXPECT_EQ(pointer == 0, c.blocks == 0);
    const std::vector<uint8_t> file = table.fileBytes();
    EXPECT_EQ(rawBlockCount(file), c.blocks);
    EXPECT_EQ(rawChainLength(file, pointer), c.blocks);
    EXPECT_EQ(censusProblem(file, {pointer}), "");

    table.setText(std::string(c.options.memoSize, '#'));
    ASSERT_EQ(table.use(pointer), 0);
    EXPECT_EQ(table.buffer(), table.padded(c.readBack));
    EXPECT_EQ(uint32_t{table.memo()->firstBlock}, pointer);
}

std::string withZeros() {
    std::string s = "head";
    s += std::string(3, '\0');
    s += "tail\x01";
    return s;
}

const MemoOptions kPlain{};
const MemoOptions kBinary{.memoSize = 600, .memoAttributes = VDL_MEMO_BINARY};
const MemoOptions kOem{.memoSize = 600, .declAttributes = VDL_DA_OEM};
const MemoOptions kOemBinary{.memoSize = 600, .declAttributes = VDL_DA_OEM, .memoAttributes = VDL_MEMO_BINARY};
const MemoOptions kScrambledOdd{.memoSize = 253, .declAttributes = VDL_DA_SCRAMBLED, .scrambleWord = 0x5AC3};
const MemoOptions kLargest{.memoSize = 65535};

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoRoundTrip,
    ::testing::Values(RoundTrip{"Empty", kPlain, "", "", 0},
                      RoundTrip{"OnlyBlanks", kPlain, " \t\r\n ", "", 0},
                      RoundTrip{"OneByte", kPlain, "x", "x", 1},
                      RoundTrip{"OneFullBlock", kPlain, letters(252), letters(252), 1},
                      RoundTrip{"OneByteMore", kPlain, letters(253), letters(253), 2},
                      RoundTrip{"ManyBlocks", kPlain, letters(600), letters(600), 3},
                      RoundTrip{"Largest", kLargest, letters(65535), letters(65535), 261},
                      RoundTrip{"BinaryZerosKept", kBinary, withZeros(), withZeros(), 1, 0},
                      // trailing NULs are not stored and come back as spaces
                      RoundTrip{"BinaryTrailingZeros", kBinary, "ab", "ab", 1, 0},
                      RoundTrip{"BinaryAllZeros", kBinary, "", "", 0, 0},
                      RoundTrip{"OemText", kOem, "caf\xE9 na\xEFve", "caf\xE9 na\xEFve", 1},
                      RoundTrip{"OemBinaryUntranslated", kOemBinary, "\xB3\xE9", "\xB3\xE9", 1, 0},
                      RoundTrip{"ScrambledOddSize", kScrambledOdd, letters(253), letters(253), 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoStoredForm, OemTextIsStoredInTheOemSet) {
    MemoTable table({.memoSize = 600, .declAttributes = VDL_DA_OEM});
    table.beginNew();
    table.setText("\xE9");  // e acute in the ANSI set, 0x82 in the OEM set
    ASSERT_EQ(memo::writeMemo(table.fcb()), 0);
    EXPECT_EQ(table.fileBytes().at(rawBlockOffset(1) + 4), 0x82);
}

TEST(MemoStoredForm, ScrambledTextIsNotPlain) {
    MemoTable table({.memoSize = 253, .declAttributes = VDL_DA_SCRAMBLED, .scrambleWord = 0x5AC3});
    table.beginNew();
    table.setText(letters(253));
    ASSERT_EQ(memo::writeMemo(table.fcb()), 0);
    const std::vector<uint8_t> file = table.fileBytes();
    // 'a' 'b' XOR the word's low and high byte; the second block's padding too
    EXPECT_EQ(file.at(rawBlockOffset(1) + 4), 'a' ^ 0xC3);
    EXPECT_EQ(file.at(rawBlockOffset(1) + 5), 'b' ^ 0x5A);
    EXPECT_EQ(file.at(rawBlockOffset(2) + 5), ' ' ^ 0x5A);
}

}  // namespace
}  // namespace vdl::test
