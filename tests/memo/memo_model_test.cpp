// Random puts, rewrites and deletes of many records' memos, checked against
// a model of what each record holds and against an independent census of
// the file's blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "memo_fixture.h"
#include "platform/platform.h"

namespace vdl::test {
namespace {

// Pointer 0 stands for a record without a memo, either never stored, deleted or left blank.
struct Record {
    uint32_t pointer = 0;
    std::string text;  // as the program stored it
};

std::string randomText(std::mt19937& rng, size_t maxLength) {
    std::uniform_int_distribution<int> shape(0, 9);
    size_t length = 0;
    switch (shape(rng)) {
        case 0: length = 0; break;
        // Exact multiples of the 252 text bytes in a block: with a maximum of 777 these are 252,
        // 504 and 756. The maximum must be at least 252, or the range would be empty.
        case 1: length = 252 * std::uniform_int_distribution<size_t>(1, maxLength / 252)(rng); break;
        default: length = std::uniform_int_distribution<size_t>(1, maxLength)(rng); break;
    }
    std::string s(length, ' ');
    std::uniform_int_distribution<int> ch(0, 27);
    for (char& c : s) {
        const int v = ch(rng);
        // Two values in 28 give a blank, so texts can end in blanks that are not stored.
        c = v < 26 ? static_cast<char>('a' + v) : ' ';
    }
    return s;
}

class MemoModel : public ::testing::TestWithParam<MemoOptions> {};

TEST_P(MemoModel, RandomWritesAndFreesKeepEveryBlockAccountedFor) {
    MemoTable table(GetParam());
    std::mt19937 rng(20240611);
    std::vector<Record> records(40);
    std::uniform_int_distribution<size_t> pick(0, records.size() - 1);
    std::uniform_int_distribution<int> action(0, 9);

    auto pointers = [&] {
        std::vector<uint32_t> p;
        for (const Record& r : records) p.push_back(r.pointer);
        return p;
    };
    auto freeBlocks = [&](const std::vector<uint8_t>& file) { return rawChainLength(file, rawU32(file, 2)); };

    for (int step = 0; step < 1500; ++step) {
        Record& r = records[pick(rng)];
        const int a = action(rng);
        // One step in ten deletes, one in ten puts an unchanged memo, and the rest write new text.
        // Deleting a record with pointer 0 must succeed too.
        if (a == 0) {
            // delete
            ASSERT_EQ(memo::freeMemoChain(table.fcb(), r.pointer), 0);
            r = Record{};
        } else if (a == 1) {
            // put of an unchanged memo writes nothing
            ASSERT_EQ(table.use(r.pointer), 0);
            // Cleared after the read and just before the write, so only writes made by writeMemo
            // are counted.
            platform::fault::clear();
            ASSERT_EQ(memo::writeMemo(table.fcb()), 0);
            EXPECT_EQ(platform::fault::writesSeen(), 0u);
            EXPECT_EQ(table.pointer(), r.pointer);
        } else {
            // rewrite (or add when the record has no memo yet)
            const std::vector<uint8_t> before = table.fileBytes();
            if (r.pointer != 0) {
                ASSERT_EQ(table.use(r.pointer), 0);
                // Checks the old text before it is overwritten, so damage done by another record's
                // write shows up near the step that caused it.
                ASSERT_EQ(table.buffer(), table.padded(r.text)) << "step " << step;
            } else {
                table.beginNew();
            }
            const std::string text = randomText(rng, GetParam().memoSize);
            table.setText(text);
            const size_t lastChar = text.find_last_not_of(' ');
            // Rounds up after dropping trailing blanks: 252 characters give 503 / 252 = 1 block,
            // 253 give 504 / 252 = 2. A blank text needs none, so the file may not grow at all.
            const size_t needed = lastChar == std::string::npos ? 0 : (lastChar + 1 + 251) / 252;
            ASSERT_EQ(memo::writeMemo(table.fcb()), 0);
            r.pointer = table.pointer();
            r.text = text;
            // free blocks are taken before the file grows
            const std::vector<uint8_t> after = table.fileBytes();
            if (freeBlocks(before) >= needed) {
                EXPECT_EQ(after.size(), before.size()) << "step " << step;
            }
        }
        if (step % 100 == 0) {
            ASSERT_EQ(censusProblem(table.fileBytes(), pointers()), "") << "step " << step;
        }
    }

    // The last step is 1499, which the periodic census does not cover.
    ASSERT_EQ(censusProblem(table.fileBytes(), pointers()), "");
    for (const Record& r : records) {
        ASSERT_EQ(table.use(r.pointer), 0);
        EXPECT_EQ(table.buffer(), table.padded(r.text));
    }
}

// 777 is odd and no multiple of 252, so its longest text ends in a fourth block holding 21
// characters, with scrambling and translation both active.
INSTANTIATE_TEST_SUITE_P(Files, MemoModel,
                         ::testing::Values(MemoOptions{.memoSize = 2000},
                                           MemoOptions{.memoSize = 777,
                                                       .declAttributes = VDL_DA_SCRAMBLED | VDL_DA_OEM,
                                                       .scrambleWord = 0x1F2E}),
                         [](const auto& info) { return info.index == 0 ? "Plain" : "ScrambledOem"; });

}  // namespace
}  // namespace vdl::test
