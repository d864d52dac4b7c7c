// A memo write or free whose n-th disk write fails (an error, or fewer bytes
// written) for every n: afterwards the record reads back either its old memo
// or the new one whole, and every block is in one chain or on the free list.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "memo/memo_file.h"
#include "memo_fixture.h"
#include "platform/platform.h"

namespace vdl::test {
namespace {

constexpr size_t kDelete = SIZE_MAX;

struct Scenario {
    const char* name;
    std::vector<size_t> others;  // memos of other records, kept
    std::vector<size_t> freed;   // memos written and then freed, to fill the free list
    size_t oldLength;            // the record's memo before; 0: a new record
    size_t newLength;            // what is written, or kDelete to free the chain
};

struct Fault {
    const char* name;
    size_t shortBy;  // 0: the write fails with an error
};

std::string textOf(char c, size_t n) { return std::string(n, c); }

uint32_t store(MemoTable& table, const std::string& text) {
    table.beginNew();
    table.setText(text);
    EXPECT_EQ(memo::writeMemo(table.fcb()), 0);
    return table.pointer();
}

void runScenario(const Scenario& s, const Fault& f) {
    bool fired = true;
    for (uint32_t n = 1; fired; ++n) {
        SCOPED_TRACE(std::string(s.name) + ", " + f.name + ", write " + std::to_string(n));
        MemoTable table({.memoSize = 2000});
        std::vector<uint32_t> others;
        for (size_t len : s.others) others.push_back(store(table, textOf('k', len)));
        std::vector<uint32_t> toFree;
        for (size_t len : s.freed) toFree.push_back(store(table, textOf('f', len)));
        const std::string oldText = textOf('o', s.oldLength);
        const uint32_t oldPointer = s.oldLength != 0 ? store(table, oldText) : 0;
        for (uint32_t p : toFree) ASSERT_EQ(memo::freeMemoChain(table.fcb(), p), 0);

        int32_t result = 0;
        std::string newText;
        if (s.oldLength != 0) {
            ASSERT_EQ(table.use(oldPointer), 0);
        } else {
            table.beginNew();
        }
        platform::fault::failWrite(n, platform::kEIO, f.shortBy);
        if (s.newLength == kDelete) {
            result = memo::freeMemoChain(table.fcb(), oldPointer);
        } else {
            newText = textOf('n', s.newLength);
            table.setText(newText);
            result = memo::writeMemo(table.fcb());
        }
        fired = platform::fault::writesSeen() >= n;
        platform::fault::clear();
        if (fired) {
            EXPECT_NE(result, 0) << "a failed write was answered as success";
        } else {
            EXPECT_EQ(result, 0);
        }

        std::vector<uint32_t> chains = others;
        if (result != 0) {
            // as before: the old memo, whole
            EXPECT_EQ(table.pointer(), s.oldLength != 0 ? oldPointer : table.pointer());
            chains.push_back(oldPointer);
            ASSERT_EQ(table.use(oldPointer), 0);
            EXPECT_EQ(table.buffer(), table.padded(oldText));
        } else {
            const uint32_t now = s.newLength == kDelete ? 0 : table.pointer();
            chains.push_back(now);
            ASSERT_EQ(table.use(now), 0);
            EXPECT_EQ(table.buffer(), table.padded(newText));
        }
        EXPECT_EQ(censusProblem(table.fileBytes(), chains), "");
        for (size_t i = 0; i < others.size(); ++i) {
            ASSERT_EQ(table.use(others[i]), 0);
            EXPECT_EQ(table.buffer(), table.padded(textOf('k', s.others[i])));
        }
        ASSERT_LT(n, 100u) << "the operation never finished";
    }
}

void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

class MemoFault : public ::testing::TestWithParam<Scenario> {};

TEST_P(MemoFault, OldOrNewMemoAndNoBlockLost) {
    for (const Fault& f : {Fault{"error", 0}, Fault{"short by 1", 1}, Fault{"torn link", 3}, Fault{"nothing written", 255}})
        runScenario(GetParam(), f);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, MemoFault,
    ::testing::Values(Scenario{"AddToEmptyFile", {}, {}, 0, 600},
                      Scenario{"AddTakingFreeAndNewBlocks", {}, {300}, 0, 1000},
                      Scenario{"LongerRewrite", {260}, {600, 300}, 400, 1500},
                      Scenario{"ShorterRewrite", {}, {800}, 1000, 100},
                      Scenario{"RewriteWithoutFreeBlocks", {}, {}, 500, 700},
                      Scenario{"Emptying", {}, {300}, 700, 0},
                      Scenario{"Delete", {260}, {300}, 700, kDelete},
                      Scenario{"DeleteWithNothingFree", {}, {}, 700, kDelete}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vdl::test
