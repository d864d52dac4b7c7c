// The bytes of the memo file: header, block links, padding, the free list.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "memo/memo_file.h"
#include "memo_fixture.h"

namespace vdl::test {
namespace {

// Creating and initialising writes just the signature bytes and a zero free list head; no block
// exists until a memo needs one.
TEST(MemoFormat, EmptyFileIsTheHeaderOnly) {
    MemoTable table;
    EXPECT_EQ(table.fileBytes(), (std::vector<uint8_t>{'M', '3', 0, 0, 0, 0}));
    EXPECT_EQ(table.memoPath().substr(table.memoPath().size() - 10), "orders.MEM");
}

TEST(MemoFormat, TwoBlockChainAndItsFreeing) {
    MemoTable table;
    table.beginNew();
    // 253 characters: 252 fill the text part of block 1 and the B spills into block 2.
    table.setText(std::string(252, 'A') + "B");
    ASSERT_EQ(memo::writeMemo(table.fcb()), 0);
    std::vector<uint8_t> file = table.fileBytes();
    ASSERT_EQ(file.size(), 6u + 2 * 256);
    EXPECT_EQ(table.pointer(), 1u);
    EXPECT_EQ(rawU32(file, 2), 0u);                     // nothing free
    EXPECT_EQ(rawU32(file, rawBlockOffset(1)), 2u);     // block 1 -> block 2
    // 6 + 4 + 251 = 261, the last byte of block 1.
    EXPECT_EQ(file.at(rawBlockOffset(1) + 4 + 251), 'A');
    EXPECT_EQ(rawU32(file, rawBlockOffset(2)), 0u);     // end of chain
    EXPECT_EQ(file.at(rawBlockOffset(2) + 4), 'B');
    EXPECT_EQ(std::string(file.begin() + rawBlockOffset(2) + 5, file.end()), std::string(251, ' '));

    // Freeing also clears the memo pointer of the current record, checked below.
    ASSERT_EQ(memo::freeMemoChain(table.fcb(), 1), 0);
    file = table.fileBytes();
    EXPECT_EQ(rawU32(file, 2), 1u);                     // the chain heads the free list
    EXPECT_EQ(table.pointer(), 0u);
    EXPECT_EQ(censusProblem(file, {}), "");
}

TEST(MemoFormat, FreedChainGoesInFrontOfTheFreeList) {
    MemoTable table;
    uint32_t first[2];
    for (uint32_t& p : first) {
        table.beginNew();
        // 300 characters take two blocks, so the chains are 1-2 and 3-4.
        table.setText(std::string(300, 'x'));
        ASSERT_EQ(memo::writeMemo(table.fcb()), 0);
        p = table.pointer();
    }
    ASSERT_EQ(memo::freeMemoChain(table.fcb(), first[0]), 0);
    ASSERT_EQ(memo::freeMemoChain(table.fcb(), first[1]), 0);
    const std::vector<uint8_t> file = table.fileBytes();
    EXPECT_EQ(rawU32(file, 2), first[1]);
    // The tail of the second chain now links to the old head, giving 3, 4, 1, 2.
    EXPECT_EQ(rawChainLength(file, first[1]), 4u);
}

TEST(MemoFormat, RewriteLeavesTheOldChainFreeAndReusesIt) {
    MemoTable table;
    table.beginNew();
    table.setText(std::string(300, 'a'));
    ASSERT_EQ(memo::writeMemo(table.fcb()), 0);  // blocks 1, 2
    // The read records the old chain in the memo block, which is how the next write knows what to
    // free.
    ASSERT_EQ(table.use(table.pointer()), 0);
    table.setText(std::string(100, 'b'));
    ASSERT_EQ(memo::writeMemo(table.fcb()), 0);  // block 3; 1 and 2 freed
    std::vector<uint8_t> file = table.fileBytes();
    // The new chain is written before the old one is freed. With nothing free at that moment, the
    // file has to grow by block 3.
    EXPECT_EQ(table.pointer(), 3u);
    EXPECT_EQ(rawU32(file, 2), 1u);
    EXPECT_EQ(rawChainLength(file, 1), 2u);

    ASSERT_EQ(table.use(table.pointer()), 0);
    table.setText(std::string(400, 'c'));
    ASSERT_EQ(memo::writeMemo(table.fcb()), 0);  // takes 1 and 2, frees 3
    file = table.fileBytes();
    // 400 characters need two blocks and two are free, so the count stays at 3.
    EXPECT_EQ(rawBlockCount(file), 3u);
    EXPECT_EQ(rawU32(file, 2), 3u);
    EXPECT_EQ(censusProblem(file, {table.pointer()}), "");
    ASSERT_EQ(table.use(table.pointer()), 0);
    EXPECT_EQ(table.buffer(), table.padded(std::string(400, 'c')));
}

TEST(MemoChecksum, IsTheReflectedCrc16) {
    // 0xBB3D is the published check value of CRC-16/ARC for these nine digits.
    EXPECT_EQ(memo::memoChecksum(0, "123456789", 9), 0xBB3D);
    // Passing the first result in as the starting value must equal one pass over the whole text,
    // so a memo can be summed in pieces.
    EXPECT_EQ(memo::memoChecksum(memo::memoChecksum(0, "1234", 4), "56789", 5), 0xBB3D);
}

// The table-driven checksum against a bit-at-a-time model, over every
// length up to a few words and any starting value.
TEST(MemoChecksum, MatchesABitwiseModel) {
    const auto model = [](uint16_t value, const std::string& bytes) {
        // The unsigned type matters: a signed char above 0x7F would extend its sign into the high
        // byte of the value.
        for (unsigned char c : bytes) {
            value ^= c;
            for (int bit = 0; bit < 8; ++bit) value = static_cast<uint16_t>((value & 1) ? (value >> 1) ^ 0xA001 : value >> 1);
        }
        return value;
    };
    // The fixed seed makes a failing length repeatable. Length 0 is included and must return the
    // starting value unchanged.
    std::mt19937 random(7);
    for (size_t length = 0; length < 70; ++length) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        const uint16_t start = static_cast<uint16_t>(random());
        EXPECT_EQ(memo::memoChecksum(start, bytes.data(), length), model(start, bytes)) << "length " << length;
    }
}

}  // namespace
}  // namespace vdl::test
