// A chain's contiguous blocks go out in one write. Two memo files are given
// the same random adds, rewrites and frees, one with the gathered writes and
// one with a write per block: after every step their bytes must be the same,
// and every record must read back what it stored. Freed blocks come back in
// the order the free list has them, so many chains taken from it are not
// contiguous, and lengths sit on and beside the block boundaries.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "memo_fixture.h"
#include "platform/platform.h"

namespace vdl::test {
namespace {

constexpr size_t kText = 252;  // text bytes per block

std::string textOfLength(std::mt19937& rng, size_t length) {
    std::string s(length, ' ');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
}

size_t randomLength(std::mt19937& rng, size_t maxLength) {
    const size_t blocks = 1 + rng() % (maxLength / kText);
    switch (rng() % 4) {
        case 0: return blocks * kText;      // exactly full blocks
        case 1: return blocks * kText - 1;  // one short
        case 2: return std::min(maxLength, blocks * kText + 1);
        default: return rng() % (maxLength + 1);
    }
}

// Writes the current buffer of `table`, gathered or block by block; answers
// the writes it took.
uint32_t write(MemoTable& table, bool gathered) {
    const bool previous = memo::setGatheredBlockWrites(gathered);
    platform::fault::clear();
    const int32_t error = memo::writeMemo(table.fcb());
    const uint32_t writes = platform::fault::writesSeen();
    memo::setGatheredBlockWrites(previous);
    EXPECT_EQ(error, 0);
    return writes;
}

class MemoGatheredWrite : public ::testing::TestWithParam<MemoOptions> {};

TEST_P(MemoGatheredWrite, SameBytesAsOneWritePerBlock) {
    uint32_t gatheredWrites = 0, plainWrites = 0;
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        MemoTable gathered(GetParam()), plain(GetParam());
        std::mt19937 rng(seed);
        std::vector<uint32_t> pointers(12, 0);
        std::vector<std::string> texts(12);
        for (int step = 0; step < 160; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const size_t r = rng() % pointers.size();
            if (rng() % 4 == 0) {
                ASSERT_EQ(memo::freeMemoChain(gathered.fcb(), pointers[r]), 0);
                ASSERT_EQ(memo::freeMemoChain(plain.fcb(), pointers[r]), 0);
                pointers[r] = 0;
                texts[r].clear();
            } else {
                const std::string text = textOfLength(rng, randomLength(rng, GetParam().memoSize));
                for (MemoTable* table : {&gathered, &plain}) {
                    if (pointers[r] != 0) {
                        ASSERT_EQ(table->use(pointers[r]), 0);
                    } else {
                        table->beginNew();
                    }
                    table->setText(text);
                }
                gatheredWrites += write(gathered, true);
                plainWrites += write(plain, false);
                ASSERT_EQ(gathered.pointer(), plain.pointer());
                pointers[r] = gathered.pointer();
                texts[r] = text;
            }
            ASSERT_EQ(gathered.fileBytes(), plain.fileBytes());
        }
        for (size_t r = 0; r < pointers.size(); ++r) {
            ASSERT_EQ(gathered.use(pointers[r]), 0);
            EXPECT_EQ(gathered.buffer(), gathered.padded(texts[r]));
        }
    }
    // The gathering happened: fewer writes for the same bytes.
    EXPECT_LT(gatheredWrites, plainWrites);
}

// A memo of full blocks added to an empty file, and one of the same length
// written into the blocks the first one freed (contiguous on the free
// list): each goes out in one write of its blocks instead of one per block.
TEST_P(MemoGatheredWrite, ContiguousBlocksGoOutInOneWrite) {
    const size_t blocks = GetParam().memoSize / kText;
    uint32_t writes[2][2] = {};
    for (const bool gathered : {true, false}) {
        MemoTable table(GetParam());
        std::mt19937 rng(7);
        table.beginNew();
        table.setText(textOfLength(rng, blocks * kText));
        writes[gathered][0] = write(table, gathered);
        const uint32_t first = table.pointer();
        table.beginNew();
        table.setText(textOfLength(rng, blocks * kText));
        write(table, gathered);
        ASSERT_EQ(memo::freeMemoChain(table.fcb(), first), 0);
        table.beginNew();
        table.setText(textOfLength(rng, blocks * kText));
        writes[gathered][1] = write(table, gathered);
        EXPECT_EQ(table.pointer(), first);
    }
    EXPECT_EQ(writes[false][0] - writes[true][0], blocks - 1);
    EXPECT_EQ(writes[false][1] - writes[true][1], blocks - 1);
}

INSTANTIATE_TEST_SUITE_P(Files, MemoGatheredWrite,
                         ::testing::Values(MemoOptions{.memoSize = 3000},
                                           MemoOptions{.memoSize = 1300,
                                                       .declAttributes = VDL_DA_SCRAMBLED | VDL_DA_OEM,
                                                       .scrambleWord = 0x5A17}),
                         [](const auto& info) { return info.index == 0 ? "Plain" : "ScrambledOem"; });

}  // namespace
}  // namespace vdl::test
