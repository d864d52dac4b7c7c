// The skip-memo marks, deleted records, unchanged memos and a memo file that
// two processes share.
#include <gtest/gtest.h>

#include <string>

#include "memo/memo_file.h"
#include "memo_fixture.h"
#include "platform/platform.h"

namespace vdl::test {
namespace {

TEST(MemoMarks, SkippedMemoIsKeptByPutAndWrittenByAdd) {
    MemoTable table;
    table.beginNew();
    table.setText("stored");
    ASSERT_EQ(memo::writeMemoForRecord(table.fcb(), true), 0);
    const uint32_t stored = table.pointer();

    // The skip mark covers one record read. After readMemoForRecord and endRecordRead it is gone,
    // and the not-read mark stands in its place to tell a later put that the buffer does not
    // belong to this record.
    ASSERT_EQ(memo::skipMemos(table.fcb()), 0);
    table.setText("left over");
    table.fcb()->currentPrefix[0] = 0x01;
    memo::setRecordMemoPointer(table.fcb(), stored);
    ASSERT_EQ(memo::readMemoForRecord(table.fcb()), 0);
    memo::endRecordRead(table.fcb());
    EXPECT_EQ(table.buffer(), table.padded("left over"));
    EXPECT_EQ(table.fcb()->fileFlags & VDL_FF_SKIP_MEMOS, 0u);
    EXPECT_NE(table.fcb()->fileFlags & VDL_FF_MEMOS_NOT_READ, 0u);

    // Cleared here so that the count below covers the put alone.
    platform::fault::clear();
    ASSERT_EQ(memo::writeMemoForRecord(table.fcb(), false), 0);  // put
    EXPECT_EQ(platform::fault::writesSeen(), 0u);
    ASSERT_EQ(table.use(stored), 0);
    EXPECT_EQ(table.buffer(), table.padded("stored"));

    ASSERT_EQ(memo::skipMemos(table.fcb()), 0);
    // Skipped again, so the buffer still holds the text that the previous use() loaded.
    ASSERT_EQ(memo::readMemoForRecord(table.fcb()), 0);
    memo::endRecordRead(table.fcb());
    ASSERT_EQ(memo::writeMemoForRecord(table.fcb(), true), 0);  // add: the buffer as it stands
    EXPECT_EQ(table.fcb()->fileFlags & VDL_FF_MEMOS_NOT_READ, 0u);
    // The added record gets a chain of its own. Sharing the stored one would let freeing either
    // record destroy the memo of the other.
    EXPECT_NE(table.pointer(), stored);
    ASSERT_EQ(table.use(table.pointer()), 0);
    EXPECT_EQ(table.buffer(), table.padded("stored"));
    EXPECT_EQ(censusProblem(table.fileBytes(), {stored, table.pointer()}), "");
}

TEST(MemoMarks, DeletedRecordShownWithDeletedVisibleHasNoMemo) {
    MemoTable table({.memoSize = 600, .fileFlags = VDL_FF_DELETED_VISIBLE});
    table.beginNew();
    table.setText("gone");
    ASSERT_EQ(memo::writeMemo(table.fcb()), 0);
    table.fcb()->currentPrefix[0] = 0x11;          // deleted
    // Block 1 really holds "gone", so following the link would fill the buffer with it. A blank
    // buffer proves that the link was ignored.
    memo::setRecordMemoPointer(table.fcb(), 1);    // a deleted-chain link, not a memo
    ASSERT_EQ(memo::readMemo(table.fcb()), 0);
    EXPECT_EQ(table.buffer(), table.padded(""));
    EXPECT_EQ(uint32_t{table.memo()->firstBlock}, 0u);
}

TEST(MemoMarks, UnchangedOemMemoIsNotRewritten) {
    MemoTable table({.memoSize = 300, .declAttributes = VDL_DA_OEM});
    std::vector<uint8_t> file = table.fileBytes();
    // Builds block 1 directly in the bytes: a zero link, one text byte and blanks, as writing
    // through the buffer could not produce this character.
    file.resize(6 + 256, ' ');
    file[6] = file[7] = file[8] = file[9] = 0;
    file[10] = 0xB3;  // a box-drawing line: no ANSI counterpart
    table.writeFileBytes(file);
    ASSERT_EQ(table.use(1), 0);
    platform::fault::clear();
    ASSERT_EQ(memo::writeMemo(table.fcb()), 0);
    // Translating the buffer back could not restore 0xB3, so a needless rewrite would alter the
    // stored text.
    EXPECT_EQ(platform::fault::writesSeen(), 0u);
    EXPECT_EQ(table.fileBytes(), file);
}

TEST(MemoShared, EachProcessSeesTheOthersFreeList) {
    const MemoOptions shared{.memoSize = 2000, .fileFlags = VDL_FF_SHARED};
    MemoTable a(shared);
    MemoTable b(a, shared);  // opened now: its header image goes stale below

    a.beginNew();
    // 600 characters take three blocks, so the two memos fill blocks 1 to 6 and freeing the first
    // leaves three free.
    a.setText(std::string(600, 'a'));
    ASSERT_EQ(memo::writeMemo(a.fcb()), 0);
    const uint32_t first = a.pointer();
    a.beginNew();
    a.setText(std::string(600, 'b'));
    ASSERT_EQ(memo::writeMemo(a.fcb()), 0);
    const uint32_t second = a.pointer();
    ASSERT_EQ(memo::freeMemoChain(a.fcb(), first), 0);

    b.beginNew();
    b.setText(std::string(300, 'c'));
    // Needs two of the three free blocks. Going by its old header image, b would see an empty free
    // list and lose track of them.
    ASSERT_EQ(memo::writeMemo(b.fcb()), 0);  // takes free blocks the header now names
    const uint32_t third = b.pointer();
    ASSERT_EQ(memo::freeMemoChain(b.fcb(), second), 0);
    a.beginNew();
    // 900 characters need four blocks: the one b left over plus the three it has just freed. The
    // table a must therefore reread the header in its turn.
    a.setText(std::string(900, 'd'));
    ASSERT_EQ(memo::writeMemo(a.fcb()), 0);
    const uint32_t fourth = a.pointer();

    EXPECT_EQ(censusProblem(a.fileBytes(), {third, fourth}), "");
    // Reading both through b also shows that it can follow a chain written by a.
    ASSERT_EQ(b.use(third), 0);
    EXPECT_EQ(b.buffer(), b.padded(std::string(300, 'c')));
    ASSERT_EQ(b.use(fourth), 0);
    EXPECT_EQ(b.buffer(), b.padded(std::string(900, 'd')));
}

}  // namespace
}  // namespace vdl::test
