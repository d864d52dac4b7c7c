// A pack killed at every step that changes a file (a real child process,
// ended with SIGKILL at the n-th write, flush, rename or directory sync;
// the copy, the replacement and the rebuild of the keys that ends it):
// the next open finds the old table or the new one, never the new data
// file with the old memo file or the other way round, and never keys that
// name the wrong records. The opens that find the pack half done are
// killed at every one of their steps as well.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "pack_fixture.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "vdl/codes.h"

namespace vdl::test {
namespace {

const std::set<int32_t> kDeleted{2, 4};
constexpr int32_t kRecords = 6;
// Memo blocks before (the deleted records' on the free list) and after.
constexpr size_t kOldMemoBlocks = 9;
constexpr size_t kNewMemoBlocks = 7;

void expectKeysFind(DirectTable& t, const std::vector<Row>& live) {
    for (const Row& row : live) {
        t.decl().setInt("PCK:NUMBER", row.number);
        ASSERT_EQ(t.call(FILE_GETk, {reinterpret_cast<intptr_t>(t.decl().key(0))}), 0) << row.number;
        EXPECT_EQ(t.decl().getString("PCK:NAME"), row.name);
        EXPECT_EQ(t.decl().memo(0), row.memo);
    }
}

void expectOldOrNew(const TempDir& dir, const std::string& base) {
    const std::vector<Row> live = liveSample(kRecords, kDeleted);
    DirectTable t{packDecl(base)};
    const int32_t opened = t.call(FILE_OPEN, {0x22});
    RawTable raw = readRaw(base);
    EXPECT_EQ(raw.live(), live) << "the data file and the memo file do not belong together";
    const bool isNew = raw.header.recordCount == live.size() && raw.header.deletedCount == 0;
    const bool isOld = raw.header.recordCount == kRecords && raw.header.deletedCount == kDeleted.size();
    ASSERT_TRUE(isNew || isOld) << raw.header.recordCount << " records, " << raw.header.deletedCount << " deleted";
    EXPECT_EQ(raw.memoFileSize, 6 + 256 * (isNew ? kNewMemoBlocks : kOldMemoBlocks));
    // Keys that open must find the right records (checked below); the others
    // are refused until they are rebuilt.
    ASSERT_TRUE(opened == 0 || opened == VDL_E_BAD_KEY) << opened;
    if (isNew) {
        EXPECT_EQ(filesEndingWith(dir.path(), ".T00") + filesEndingWith(dir.path(), ".M00"), 0u);
    }
    if (opened == VDL_E_BAD_KEY) {
        ASSERT_EQ(t.call(FILE_BUILD), 0);
        ASSERT_EQ(t.call(FILE_OPEN, {0x22}), 0);
    }
    expectKeysFind(t, live);
    if (isOld) {
        // What the stopped pack left does not confuse the next one.
        ASSERT_EQ(packTable(t), 0);
        raw = readRaw(base);
        EXPECT_EQ(raw.header.recordCount, live.size());
        EXPECT_EQ(raw.live(), live);
    }
}

TEST(PackCrash, EveryStepLeavesTheOldTableOrTheNewOne) {
    bool finished = false;
    for (uint32_t n = 1; !finished; ++n) {
        ASSERT_LT(n, 500u) << "the pack never ran to its end";
        SCOPED_TRACE("pack killed at step " + std::to_string(n));
        TempDir dir;
        const std::string base = dir.file("cust");
        {
            DirectTable t{packDecl(base)};
            ASSERT_EQ(fillTable(t, kRecords, kDeleted), 0);
            ASSERT_EQ(t.call(FILE_CLOSE), 0);
        }
        const int packed = runChild([&] {
            DirectTable t{packDecl(base)};
            if (t.call(FILE_OPEN, {0x22}) != 0) return 10;
            platform::fault::killAtStep(n);
            const int32_t result = packTable(t);
            platform::fault::clear();
            return result == 0 ? 0 : 11;
        });
        ASSERT_TRUE(packed == 0 || packed == -1) << "the pack answered an error (child status " << packed << ")";
        finished = packed == 0;
        for (uint32_t m = 1;; ++m) {
            ASSERT_LT(m, 50u);
            const int opened = runChild([&] {
                DirectTable t{packDecl(base)};
                platform::fault::killAtStep(m);
                t.call(FILE_OPEN, {0x22});
                platform::fault::clear();
                return 0;
            });
            if (opened == 0) break;
            ASSERT_EQ(opened, -1);
        }
        expectOldOrNew(dir, base);
    }
}

}  // namespace
}  // namespace vdl::test
