// A create that fails part-way must leave no half-made table: the files of
// an earlier table stay as they were and no new or temporary file remains.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>

#include "table/create_file.h"
#include "datafile/key_layout.h"
#include "declaration_fixture.h"
#include "platform/platform.h"
#include "table_files.h"
#include "temp_dir.h"
#include "vdl/codes.h"

namespace vdl::datafile {
namespace {

constexpr uint8_t kLong = 6, kString = 18;

// A table with two keys (one temporary) and a memo, named `name`.
struct Table {
    std::string name;
    test::Declaration decl{{{"ORD:NUMBER", kLong, 0, 4}, {"ORD:NAME", kString, 4, 20}},
                           {{"ORD:BYNUMBER", "", 0, {0}}, {"TEMPKEY", "", kKeyAttrTemporary, {1}},
                            {"ORD:BYNAME", "", VDL_KA_DUPLICATES, {1}}},
                           test::MemoRow{"ORD:NOTES", 500}, 24, VDL_DA_CREATE};

    explicit Table(std::string fileName) : name(std::move(fileName)) {
        Drv_FCB& fcb = decl.file();
        fcb.fileName = name.data();
        fcb.dataHandle = -1;
        fcb.memos[0].memoHandle = -1;
        for (uint32_t i = 0; i < fcb.keyCount; ++i) {
            fcb.keys[i].keyNumber = static_cast<uint8_t>(i + 1);
            fcb.keys[i].keyHandle = -1;
        }
    }
};

std::map<std::string, std::vector<uint8_t>> snapshot(const std::string& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files[entry.path().filename().string()] = test::readFile(entry.path().string());
    return files;
}

TEST(CreateFailureTest, EveryFailingWriteLeavesTheDirectoryAsItWas) {
    test::TempDir dir;
    Table table(dir.file("ORDERS.DAT"));
    platform::fault::clear();
    ASSERT_EQ(createTable(&table.decl.file()), 0);
    const uint32_t writes = platform::fault::writesSeen();
    ASSERT_GE(writes, 4u);  // data file, two key files... and the memo file
    const auto sound = snapshot(dir.path());
    EXPECT_EQ(sound.size(), 4u);  // .DAT, .K01, .K03, .MEM; the temporary key has none

    for (uint32_t n = 1; n <= writes; ++n) {
        SCOPED_TRACE(n);
        platform::fault::failWrite(n, platform::kENOSPC);
        EXPECT_EQ(createTable(&table.decl.file()), VDL_E_ACCESS);  // no space: 28 is answered as 5
        platform::fault::clear();
        EXPECT_EQ(snapshot(dir.path()), sound);
    }

    test::TempDir empty;
    Table fresh(empty.file("NEW.DAT"));
    for (uint32_t n = 1; n <= writes; ++n) {
        SCOPED_TRACE(n);
        platform::fault::failWrite(n, platform::kEIO);
        EXPECT_EQ(createTable(&fresh.decl.file()), platform::kEIO);
        platform::fault::clear();
        EXPECT_EQ(test::leftoverCount(empty.path()), 0u);
    }
}

TEST(CreateFailureTest, ShortWriteCountsAsFailure) {
    test::TempDir dir;
    Table table(dir.file("ORDERS.DAT"));
    platform::fault::failWrite(1, platform::kEIO, 3);
    EXPECT_EQ(createTable(&table.decl.file()), VDL_E_SHORT_WRITE);
    platform::fault::clear();
    EXPECT_EQ(test::leftoverCount(dir.path()), 0u);
}

// The files of a new table get the mode open(2) gives with 0666 and the
// umask, not the owner-only mode of the temporaries they were written as.
TEST(CreateFailureTest, NewFilesTakeTheUmask) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows files carry no permission bits and no umask";
#endif
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        test::TempDir dir;
        Table table(dir.file("ORDERS.DAT"));
        const mode_t before = ::umask(mask);
        const int32_t err = createTable(&table.decl.file());
        ::umask(before);
        ASSERT_EQ(err, 0);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const auto perms = static_cast<mode_t>(std::filesystem::status(entry.path()).permissions());
            EXPECT_EQ(perms & 0777, 0666 & ~mask) << entry.path();
        }
    }
}

}  // namespace
}  // namespace vdl::datafile
