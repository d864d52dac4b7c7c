// Keys whose files opening the table leaves closed: an index, opened beside
// the data file when an operation first names it, and a temporary key,
// which lives in a temporary file of its own while the table is open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_env.h"
#include "sequence_table.h"
#include "temp_dir.h"

namespace vdl::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> temporaryKeyFiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("vdl") && name.ends_with(".TMP")) names.push_back(name);
    }
    return names;
}

class KeyOnUseTest : public ::testing::Test {
protected:
    TempDir dir;
    TempDir scratch;  // the process's temporary directory for these tests
    FileDecl fileDecl = sequenceDecl(dir.file("onuse"));

    void SetUp() override { test::setEnvironment("TMPDIR", scratch.path()); }
    void TearDown() override { test::clearEnvironment("TMPDIR"); }
};

TEST_F(KeyOnUseTest, IndexOpensWhenFirstNamed) {
    fileDecl.keys.push_back({"SEQIDX", "SEQ:IDX", VDL_KEY_INDEX, {2}});
    SequenceTable::create(fileDecl);
    ASSERT_TRUE(fs::exists(dir.file("onuse.I04")));
    SequenceTable t(fileDecl, 0x22);
    ASSERT_EQ(t.add(1, 10, 1), 0);
    VdlKeyDecl* index = t.key(3);
    const CallResult count = call(t.file(), FILE_RECORDSk, index);
    EXPECT_EQ(count.error, 0);
    EXPECT_EQ(count.value, 0u) << "an index holds what its last build put in";
    ASSERT_EQ(call(t.file(), FILE_SETk, index).error, 0);
    EXPECT_EQ(call(t.file(), FILE_NEXT).error, VDL_E_END);
}

TEST_F(KeyOnUseTest, TemporaryKeyIsKeptWhileOpenAndRemovedAtClose) {
    // The temporary key comes first, so the stored keys keep numbers 2 to 4.
    const std::string decoy = dir.file("decoy.txt");
    std::ofstream(decoy) << "not the driver's";
    fileDecl.keys.insert(fileDecl.keys.begin(), KeyDecl{decoy, "SEQ:TEMP", VDL_KEY_DUPLICATES | VDL_KEY_ATTR_0010, {2}});
    SequenceTable::create(fileDecl);
    for (const char* ext : {".K02", ".K03", ".K04"}) EXPECT_TRUE(fs::exists(dir.file(std::string("onuse") + ext))) << ext;
    EXPECT_FALSE(fs::exists(dir.file("onuse.K01")));
    {
        SequenceTable t(fileDecl, 0x22);
        // Records added before the key is first used are in it all the same.
        ASSERT_EQ(t.add(1, 30, 0), 0);
        ASSERT_EQ(t.add(2, 10, 0), 0);
        ASSERT_EQ(t.add(3, 20, 0), 0);
        VdlKeyDecl* temporary = t.key(0);
        ASSERT_EQ(call(t.file(), FILE_SETk, temporary).error, 0);
        ASSERT_EQ(temporaryKeyFiles(scratch.path()).size(), 1u);
        for (int32_t num : {2, 3, 1}) EXPECT_EQ(t.read(FILE_NEXT), std::make_pair(0, num));
        // From then on writes keep it current.
        ASSERT_EQ(t.add(4, 15, 0), 0);
        ASSERT_EQ(t.remove(1), 0);
        ASSERT_EQ(call(t.file(), FILE_SETk, temporary).error, 0);
        for (int32_t num : {2, 4, 3}) EXPECT_EQ(t.read(FILE_NEXT), std::make_pair(0, num));
        EXPECT_EQ(call(t.file(), FILE_NEXT).error, VDL_E_END);
        t.set(0, 15, 0);
        EXPECT_EQ(t.read(FILE_GETk, temporary), std::make_pair(0, 4));
        EXPECT_EQ(call(t.file(), FILE_RECORDSk, temporary).value, 3u);
    }
    EXPECT_TRUE(temporaryKeyFiles(scratch.path()).empty()) << "close leaves the temporary key file behind";
    EXPECT_TRUE(fs::exists(decoy)) << "close deleted the file the declaration names";

    // Opened again, the key is made anew from the records.
    SequenceTable t(fileDecl, 0x22);
    ASSERT_EQ(call(t.file(), FILE_SETk, t.key(0)).error, 0);
    for (int32_t num : {2, 4, 3}) EXPECT_EQ(t.read(FILE_NEXT), std::make_pair(0, num));
}

}  // namespace
}  // namespace vdl::test
