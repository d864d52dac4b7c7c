// Damaged memo files: loops, blocks past the end, a bad free list, a chain
// freed twice. Each is reported (vdl::Error), never followed for ever, and
// leaves the file as it was.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "memo/memo_file.h"
#include "memo_fixture.h"
#include "vdl/error.h"

namespace vdl::test {
namespace {

// A file with one record of three blocks (1, 2, 3) and a free list of two
// (blocks 4, 5), then the damage.
struct Damage {
    // Also becomes the suffix of the generated test name, so it must be unique and hold only
    // letters, digits and underscores.
    const char* name;
    // Edits the bytes of the whole file in place; it may count on the block numbers that SetUp has
    // asserted.
    std::function<void(std::vector<uint8_t>&)> apply;
};

// googletest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

class MemoDamage : public ::testing::TestWithParam<Damage> {
protected:
    void SetUp() override {
        table_.beginNew();
        // 252 text bytes fit in one block, so 756 bytes fill exactly three.
        table_.setText(std::string(3 * 252, 'r'));
        ASSERT_EQ(memo::writeMemo(table_.fcb()), 0);
        record_ = table_.pointer();
        table_.beginNew();
        table_.setText(std::string(2 * 252, 'f'));
        ASSERT_EQ(memo::writeMemo(table_.fcb()), 0);
        const uint32_t spare = table_.pointer();
        ASSERT_EQ(memo::freeMemoChain(table_.fcb(), spare), 0);
        std::vector<uint8_t> file = table_.fileBytes();
        // The damage cases name blocks by number, so the layout is pinned first: five blocks, the
        // record at 1 and the free list head, stored at offset 2, at 4.
        ASSERT_EQ(rawBlockCount(file), 5u);
        ASSERT_EQ(record_, 1u);
        ASSERT_EQ(rawU32(file, 2), 4u);
        GetParam().apply(file);
        table_.writeFileBytes(file);
        damaged_ = file;
        // The file was replaced behind the open table, so the header is read again; this succeeds
        // even when the free list head is the damaged value.
        ASSERT_EQ(memo::readMemoHeader(table_.memo()), 0);
    }

    // Makes the record current as a read would, without reading.
    void current() {
        // The fields are set by hand because reading a looped chain throws, as LoopIsReported
        // shows.
        table_.fcb()->currentPrefix[0] = 0x01;
        memo::setRecordMemoPointer(table_.fcb(), record_);
        table_.memo()->firstBlock = record_;
        table_.memo()->memoChecksum = 0;
    }

    MemoTable table_{MemoOptions{.memoSize = 2000}};
    uint32_t record_ = 0;
    // The file just after the damage, the baseline for showing that a refused call wrote nothing.
    std::vector<uint8_t> damaged_;
};

TEST_P(MemoDamage, IsReportedAndChangesNothing) {
    current();
    table_.setText("new text");
    EXPECT_THROW(memo::writeMemo(table_.fcb()), Error);
    EXPECT_EQ(table_.fileBytes(), damaged_);
    EXPECT_EQ(table_.pointer(), record_);

    // Sets the record up afresh, so that the free does not depend on what the failed write left in
    // memory.
    current();
    EXPECT_THROW(memo::freeMemoChain(table_.fcb(), record_), Error);
    EXPECT_EQ(table_.fileBytes(), damaged_);
}

// A block begins with its four-byte link, so the block's offset is also the link's.
size_t linkOf(uint32_t block) { return rawBlockOffset(block); }

// The patches give, in order: 1-2-3-1, 1-2-99 in a file of five blocks, 4-5-4, a head of 1000,
// 4-5-0xFFFFFFFF, and 4-5-2-3, where the free list runs into the record's own blocks.
INSTANTIATE_TEST_SUITE_P(
    Files, MemoDamage,
    ::testing::Values(Damage{"RecordChainLoops", [](auto& f) { patchU32(f, linkOf(3), 1); }},
                      Damage{"RecordChainPastEnd", [](auto& f) { patchU32(f, linkOf(2), 99); }},
                      Damage{"FreeListLoops", [](auto& f) { patchU32(f, linkOf(5), 4); }},
                      Damage{"FreeHeadPastEnd", [](auto& f) { patchU32(f, 2, 1000); }},
                      Damage{"FreeListPastEnd", [](auto& f) { patchU32(f, linkOf(5), 0xFFFFFFFF); }},
                      Damage{"FreeListEntersRecord", [](auto& f) { patchU32(f, linkOf(5), 2); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoDamageRead, LoopIsReported) {
    MemoTable table({.memoSize = 2000});
    table.beginNew();
    table.setText(std::string(600, 'z'));
    ASSERT_EQ(memo::writeMemo(table.fcb()), 0);
    std::vector<uint8_t> file = table.fileBytes();
    // 600 bytes take blocks 1 to 3, so the chain now runs 1-2-3-2.
    patchU32(file, rawBlockOffset(3), 2);
    table.writeFileBytes(file);
    EXPECT_THROW(table.use(table.pointer()), Error);
}

TEST(MemoDamageRead, ChainPastTheEndGivesTheTextReadSoFar) {
    MemoTable table({.memoSize = 2000});
    table.beginNew();
    table.setText(std::string(252, 'a') + std::string(252, 'b') + "c");
    ASSERT_EQ(memo::writeMemo(table.fcb()), 0);
    std::vector<uint8_t> file = table.fileBytes();
    file.resize(file.size() - 100);  // the last block is torn off
    table.writeFileBytes(file);
    ASSERT_EQ(table.use(table.pointer()), 0);
    // Unlike a loop, a torn tail is no error: the 504 bytes of the two whole blocks are returned,
    // the "c" is lost and the checksum is left at 0.
    EXPECT_EQ(table.buffer(), table.padded(std::string(252, 'a') + std::string(252, 'b')));
    EXPECT_EQ(uint16_t{table.memo()->memoChecksum}, 0);
}

TEST(MemoDamageRead, ChainFreedTwiceIsRefused) {
    MemoTable table;
    table.beginNew();
    table.setText("once");
    ASSERT_EQ(memo::writeMemo(table.fcb()), 0);
    const uint32_t pointer = table.pointer();
    ASSERT_EQ(memo::freeMemoChain(table.fcb(), pointer), 0);
    const std::vector<uint8_t> freed = table.fileBytes();
    // The block already heads the free list; linking it in again would make the list loop.
    EXPECT_THROW(memo::freeMemoChain(table.fcb(), pointer), Error);
    EXPECT_EQ(table.fileBytes(), freed);
}

TEST(MemoDamageOpen, ShortHeaderCannotBeOpened) {
    MemoTable table;
    memo::closeMemoFile(table.fcb());
    // Three bytes end inside the free list head, which starts at offset 2.
    table.writeFileBytes({'M', '3', 0});
    EXPECT_EQ(memo::openMemoFile(table.fcb(), false), 73);
    EXPECT_EQ(int32_t{table.memo()->memoHandle}, -1);
}

}  // namespace
}  // namespace vdl::test
