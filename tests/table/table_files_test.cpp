// A table as a whole: emptied, removed, copied and renamed through the
// driver entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../datafile/table_files.h"
#include "../driver/driver_fixture.h"
#include "common/le.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::test {
namespace {

namespace fs = std::filesystem;

// Drives a whole table through the driver entry and then looks at the files on disk to see what
// each operation left. filled() creates a table, adds numbered records and hands it back still
// open, so the tests close it before they remove, copy or rename; files() lists the five names one
// table occupies. The temporary directory is declared ahead of the declaration whose path is built
// from it, because members are initialized in that order.
class TableFilesTest : public ::testing::Test {
protected:
    TempDir dir;
    FileDecl fileDecl = withIndex(sampleDecl(dir.file("cust")));

    static FileDecl withIndex(FileDecl decl) {
        decl.keys.push_back({"CUSIDX", "CUS:BYRATE", VDL_KEY_INDEX, {4}});
        return decl;
    }

    // Checks with EXPECT because gtest's fatal assertions cannot stand in a function that returns
    // a value; after a failed step the remaining ones still run.
    std::unique_ptr<Declaration> filled(int records) {
        auto decl = declare(fileDecl);
        EXPECT_EQ(call(decl->file(), FILE_CREATE).error, 0);
        EXPECT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x22}).error, 0);
        for (int i = 1; i <= records; ++i) {
            decl->setInt("CUS:NUMBER", i);
            decl->setString("CUS:NAME", "NAME" + std::to_string(i));
            decl->setMemo(0, "a memo of record " + std::to_string(i));
            EXPECT_EQ(call(decl->file(), FILE_ADD).error, 0);
        }
        return decl;
    }
    std::vector<std::string> files(const std::string& base) const {
        return {base + ".DAT", base + ".MEM", base + ".K01", base + ".K02", base + ".I03"};
    }
};

TEST_F(TableFilesTest, EmptyKeepsTheLayoutAndDropsEveryRecord) {
    auto decl = filled(5);
    fileObject* file = decl->file();
    // Makes a record current first, so that the refused FILE_PUT further down shows that emptying
    // also drops the position.
    ASSERT_EQ(call(file, FILE_GETfl, nullptr, {2}).error, 0);
    ASSERT_EQ(call(file, FILE_EMPTY).error, 0);
    EXPECT_EQ(call(file, FILE_RECORDSf).value, 0u);
    EXPECT_EQ(call(file, FILE_PUT).error, VDL_E_END) << "a record is still current";
    const std::vector<uint8_t> data = readFile(dir.file("cust.DAT"));
    EXPECT_EQ(data.size(), le::u32(data.data() + 21)) << "the data file keeps the header and descriptors only";
    EXPECT_EQ(readFile(dir.file("cust.MEM")).size(), 6u);
    for (const char* key : {"cust.K01", "cust.K02", "cust.I03"}) {
        const std::vector<uint8_t> bytes = readFile(dir.file(key));
        // An emptied key file is its 512-byte header and one 512-byte node; the header's entry
        // count sits at byte 4.
        ASSERT_EQ(bytes.size(), 1024u) << key;
        EXPECT_EQ(le::u32(bytes.data() + 4), 0u) << key << ": entries left";
    }
    EXPECT_EQ(call(file, FILE_BYTES).value, data.size());
    ASSERT_EQ(call(file, FILE_CLOSE).error, 0);

    // The emptied table opens with the same declaration and takes records.
    ASSERT_EQ(call(file, FILE_OPEN, nullptr, {0x22}).error, 0);
    decl->setInt("CUS:NUMBER", 9);
    ASSERT_EQ(call(file, FILE_ADD).error, 0);
    // The lookup takes its key value from the record fields. Number 9 was not among the five
    // dropped records, so a hit can only be the new one.
    decl->setInt("CUS:NUMBER", 9);
    EXPECT_EQ(call(file, FILE_GETk, decl->key(0)).error, 0);
    EXPECT_EQ(call(file, FILE_RECORDSf).value, 1u);
    ASSERT_EQ(call(file, FILE_CLOSE).error, 0);
}

TEST_F(TableFilesTest, RemoveStopsAtTheFirstMissingFile) {
    auto decl = filled(1);
    ASSERT_EQ(call(decl->file(), FILE_CLOSE).error, 0);
    // With the fourth name of files() gone, the three before it are deleted and the index file
    // after it is not reached.
    fs::remove(dir.file("cust.K02"));
    EXPECT_EQ(call(decl->file(), FILE_REMOVE).error, VDL_E_NO_FILE);
    for (const char* gone : {"cust.DAT", "cust.MEM", "cust.K01"}) EXPECT_FALSE(exists(dir.file(gone))) << gone;
    EXPECT_TRUE(exists(dir.file("cust.I03"))) << "the files after the failure stay";
}

TEST_F(TableFilesTest, CopyAndRenameByNameAndIntoADirectory) {
    auto decl = filled(3);
    fileObject* file = decl->file();
    ASSERT_EQ(call(file, FILE_CLOSE).error, 0);

    ASSERT_EQ(call(file, FILE_COPY, nullptr, {}, {dir.file("copy")}).error, 0);
    for (const std::string& name : files(dir.file("copy"))) EXPECT_TRUE(exists(name)) << name;
    for (const std::string& name : files(dir.file("cust"))) EXPECT_TRUE(exists(name)) << name;

    const std::string moved = dir.file("moved");
    fs::create_directory(moved);
    // The target is an existing directory, so the table keeps its base name and lands at
    // moved/cust; the copy above was given a plain name and took it as its new base.
    ASSERT_EQ(call(file, FILE_RENAME, nullptr, {}, {moved}).error, 0);
    for (const std::string& name : files(dir.file("cust"))) EXPECT_FALSE(exists(name)) << name;
    for (const std::string& name : files(moved + "/cust")) EXPECT_TRUE(exists(name)) << name;

    // The copy is a whole table of its own.
    FileDecl copyDecl = fileDecl;
    copyDecl.name = dir.file("copy");
    auto copy = declare(copyDecl);
    ASSERT_EQ(call(copy->file(), FILE_OPEN, nullptr, {0x22}).error, 0);
    EXPECT_EQ(call(copy->file(), FILE_RECORDSf).value, 3u);
    copy->setInt("CUS:NUMBER", 2);
    ASSERT_EQ(call(copy->file(), FILE_GETk, copy->key(0)).error, 0);
    EXPECT_EQ(copy->getString("CUS:NAME"), "NAME2");
    EXPECT_EQ(call(copy->file(), FILE_CLOSE).error, 0);
}

}  // namespace
}  // namespace vdl::test
