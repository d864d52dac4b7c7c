// vdl pack: a table a program wrote, with deleted records and memos, is
// packed; it checks clean afterwards and dumps the same live records in the
// same order, in file and key order.
#include <gtest/gtest.h>

#include <filesystem>

#include "vdl/program.h"
#include "vdl_runner.h"

namespace vdl::test {
namespace {

// Builds a table through the driver, deletes some of its records, packs it with vdl and compares
// what vdl dumps before and after. The declaration here feeds the writer, which creates, fills and
// closes the table and hands back an error code; the test asserts on that code before it runs any
// vdl command. Both dumps and the memo file's size are taken ahead of the pack, because the pack
// changes the files they are compared with.
FileDecl notesDecl(const std::string& base) {
    FileDecl decl;
    decl.name = base;
    decl.attributes = VDL_FO_CREATE;
    decl.fields = {{"NTS:ID", FieldType::Long, 4}, {"NTS:TITLE", FieldType::String, 24}};
    decl.keys = {{"NTSKEY1", "NTS:BYID", 0, {1}}, {"NTSKEY2", "NTS:BYTITLE", VDL_KEY_DUPLICATES, {2}}};
    decl.memos = {{"NTS:TEXT", "NTS:TEXT", 800, 0}};
    return decl;
}

// 20 records, every third deleted; memos of 0 to 3 blocks. Answers the
// first error of the driver, or 0.
int32_t writeNotes(const std::string& base) {
    std::string error;
    auto driver = Driver::load(VDL_DRIVER_PATH, &error);
    if (!driver) return -1;
    Declaration decl(notesDecl(base));
    driver->bind(decl);
    if (int32_t err = call(decl.file(), FILE_CREATE).error) return err;
    if (int32_t err = call(decl.file(), FILE_OPEN, nullptr, {0x22}).error) return err;
    for (int32_t i = 1; i <= 20; ++i) {
        // Numbers run down from 99 to 80, so order by NTS:ID is the reverse of file order.
        decl.setInt("NTS:ID", 100 - i);
        decl.setString("NTS:TITLE", "title " + std::to_string(i % 7));
        // Lengths cycle through 230, 460, 690 and 0 bytes as i grows, so record 3 has 690 and
        // record 4 none.
        decl.setMemo(0, std::string(static_cast<size_t>(i % 4) * 230, static_cast<char>('a' + i)));
        if (int32_t err = call(decl.file(), FILE_ADD).error) return err;
    }
    // Takes records 3, 6, 9, 12, 15 and 18, hence the 6 removed and 14 kept in the test. The
    // positions count on a deleted record keeping its place until the pack.
    for (int32_t n = 3; n <= 20; n += 3) {
        if (int32_t err = call(decl.file(), FILE_GETfl, nullptr, {n}).error) return err;
        if (int32_t err = call(decl.file(), FILE_DELETE).error) return err;
    }
    return call(decl.file(), FILE_CLOSE).error;
}

TEST(VdlPack, RemovesDeletedRecordsAndKeepsTheRest) {
    TempDir dir;
    ASSERT_EQ(writeNotes(dir.file("notes")), 0);
    const VdlRun before = runVdl(dir, {"dump", "notes", "--format", "jsonl"});
    const VdlRun beforeByTitle = runVdl(dir, {"dump", "notes", "--key", "NTSKEY2", "--format", "jsonl"});
    ASSERT_EQ(before.status, 0) << before.err;
    ASSERT_EQ(beforeByTitle.status, 0) << beforeByTitle.err;
    const auto memoBefore = std::filesystem::file_size(dir.file("notes.MEM"));

    const VdlRun pack = runVdl(dir, {"pack", "notes"});
    ASSERT_EQ(pack.status, 0) << pack.err;
    EXPECT_NE(pack.out.find("removed 6 deleted records, 14 records kept"), std::string::npos) << pack.out;
    EXPECT_EQ(pack.err.find('\r'), std::string::npos) << "a progress bar off a terminal: " << pack.err;

    const VdlRun check = runVdl(dir, {"check", "notes"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(runVdl(dir, {"dump", "notes", "--format", "jsonl"}).out, before.out);
    EXPECT_EQ(runVdl(dir, {"dump", "notes", "--key", "NTSKEY2", "--format", "jsonl"}).out, beforeByTitle.out);
    const datafile::DataHeader h = headerOf(dir.file("notes.DAT"));
    EXPECT_EQ(h.recordCount, 14u);
    EXPECT_EQ(h.deletedCount, 0u);
    // Five of the six deleted records had memo text (record 12 had none), so the memo file has to
    // shrink.
    EXPECT_LT(std::filesystem::file_size(dir.file("notes.MEM")), memoBefore);
}

}  // namespace
}  // namespace vdl::test
