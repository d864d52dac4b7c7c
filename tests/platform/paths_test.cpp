// Names: case-insensitive lookup, separators, temporary files, rename and
// copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "file_content.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace vdl::platform {
namespace {

class PathsTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(PathsTest, ResolveCaseInsensitive) {
    // Where the file system tells case apart, the last two are separate files, which gives the
    // lookup a name with two candidates.
    for (const char* name : {"orders.k01", "Mixed.DAT", "dup.mem", "DUP.MEM"}) test::writeContent(dir.file(name), "x");
    // An exact name stays as it is, and a single match in another case is answered in its stored
    // spelling, with '/' for a backslash. Everything else comes back as asked: two candidates, no
    // match, a missing directory, or "orders.k0", which is only the beginning of a name.
    struct Case {
        std::string asked, answer;
    } const cases[] = {
        {dir.file("orders.k01"), dir.file("orders.k01")},
        {dir.file("ORDERS.K01"), dir.file("orders.k01")},
        {dir.file("mixed.dat"), dir.file("Mixed.DAT")},
        {dir.path() + "\\ORDERS.K01", dir.file("orders.k01")},
        {dir.file("Dup.Mem"), dir.file("Dup.Mem")},  // two candidates: no guess
        {dir.file("none.dat"), dir.file("none.dat")},
        {dir.file("missing/ORDERS.K01"), dir.file("missing/ORDERS.K01")},
        {dir.file("orders.k0"), dir.file("orders.k0")},
    };
#ifdef _WIN32
    // The file system ignores case itself (and "dup.mem" and "DUP.MEM" are
    // one file there): every name is answered as it was asked.
    for (const Case& c : cases) EXPECT_EQ(resolveCaseInsensitive(c.asked), c.asked) << c.asked;
#else
    for (const Case& c : cases) EXPECT_EQ(resolveCaseInsensitive(c.asked), c.answer) << c.asked;
#endif
}

TEST_F(PathsTest, BackslashSeparatesDirectories) {
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("sub")));
    test::writeContent(dir.file("sub/a.dat"), "abc");
    const std::string backslashed = dir.path() + "\\sub\\a.dat";
    // The other calls below get the backslashed path itself, so each has to convert it on its own;
    // callers need not do so first.
    EXPECT_EQ(nativePath(backslashed), dir.file("sub/a.dat"));
    EXPECT_TRUE(fileExists(backslashed));
    EXPECT_TRUE(isDirectory(dir.path() + "\\sub"));
    EXPECT_FALSE(isDirectory(backslashed));
    int error = 0;
    const int h = openShared(backslashed, kOpenRead, kDenyNone, &error);
    ASSERT_GE(h, 0);
    closeHandle(h);
}

TEST_F(PathsTest, TemporaryFilesAreNewPrivateAndBesideTheirFile) {
    // This file is never created: the path only says which directory the temporary files go to.
    const std::string near = dir.file("orders.dat");
    std::string first, second;
    int error = 0;
    const int a = createTemporary(near, ".T00", &first, &error);
    const int b = createTemporary(near, ".T00", &second, &error);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    for (const std::string& name : {first, second}) {
        // Searching from position 0 only makes this a test of the prefix. The added slash keeps
        // out a neighbouring directory whose name merely begins the same way.
        EXPECT_EQ(name.rfind(dir.path() + "/", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".T00");
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
#ifndef _WIN32
        // Only the owner may read and write the file; group and others get no access.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;  // Windows files have no such bits
#endif
        EXPECT_EQ(st.st_size, 0);
    }
    EXPECT_EQ(writeAt(a, "abc", 3, 0).bytes, 3u);
    char back[3] = {};
    EXPECT_EQ(readAt(a, back, 3, 0).bytes, 3u);
    EXPECT_EQ(std::string(back, 3), "abc");
    closeHandle(a);
    closeHandle(b);

    EXPECT_EQ(createTemporary(dir.file("missing/orders.dat"), ".T00", &first, &error), -1);
    EXPECT_EQ(error, kENOENT);
    // A separator in the suffix could lead out of the directory, so it is refused as an invalid
    // argument, not looked up and reported as missing.
    EXPECT_EQ(createTemporary(near, "/../x", &first, &error), -1);
    EXPECT_EQ(error, kEINVAL);
}

TEST_F(PathsTest, RenameNeverReplaces) {
    test::writeContent(dir.file("a"), "first");
    test::writeContent(dir.file("b"), "second");
    // An existing target answers kEACCES, not kEEXIST, and both files keep their content.
    EXPECT_EQ(renameFile(dir.file("a"), dir.file("b")), kEACCES);
    EXPECT_EQ(test::readContent(dir.file("b")), "second");
    EXPECT_EQ(renameFile(dir.file("a"), dir.file("c")), 0);
    EXPECT_FALSE(fileExists(dir.file("a")));
    EXPECT_EQ(test::readContent(dir.file("c")), "first");
    // The source moved to "c" above, so now it is the missing file that fails the call.
    EXPECT_EQ(renameFile(dir.file("a"), dir.file("d")), kENOENT);
}

TEST_F(PathsTest, CopyReplacesButNeverOntoItself) {
    test::writeContent(dir.file("a"), "first");
    test::writeContent(dir.file("b"), "a longer second text");
    // The new text has 5 characters and the old one 20, so a copy that did not cut the target
    // would leave the old tail behind.
    EXPECT_EQ(copyFile(dir.file("a"), dir.file("b")), 0);
    EXPECT_EQ(test::readContent(dir.file("b")), "first");
    // The same file under another spelling: comparing the two strings would not notice it, and
    // emptying the target before reading would lose the source.
    EXPECT_EQ(copyFile(dir.file("a"), dir.path() + "/./a"), kEACCES);
    EXPECT_EQ(test::readContent(dir.file("a")), "first");
    EXPECT_EQ(copyFile(dir.file("missing"), dir.file("c")), kENOENT);
    EXPECT_EQ(removeFile(dir.file("b")), 0);
    EXPECT_EQ(removeFile(dir.file("b")), kENOENT);
    EXPECT_EQ(syncDirectoryOf(dir.file("a")), 0);
}

TEST(ProcessTest, ExecutablePathAndClocks) {
    EXPECT_TRUE(fileExists(executablePath()));
    const uint32_t ticks = tickMilliseconds();
    const uint32_t hundredths = clockHundredths();
    sleepMilliseconds(50);
    // The unsigned difference stays right even if the counter wraps to zero during the sleep.
    EXPECT_GE(tickMilliseconds() - ticks, 50u);
    // 50 milliseconds are 5 hundredths; the bound of 4 leaves one for a coarser clock.
    EXPECT_GE(clockHundredths() - hundredths, 4u);
}

}  // namespace
}  // namespace vdl::platform
