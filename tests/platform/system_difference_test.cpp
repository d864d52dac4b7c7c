// Where Windows and the POSIX layer answer differently, pinned on both
// sides: Windows enforces share modes on every open of a file, and refuses
// to remove or rename a file that is open; the POSIX emulation binds only
// the opens of this layer and lets a file go from under its opens. An owner mark probe of a handle that marks the slot itself sees
// past its own mark on POSIX only. On Windows, the code page tables are
// held against the system's own conversion.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "file_content.h"
#include "platform/platform.h"
#include "temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vdl::platform {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

class SystemDifferenceTest : public ::testing::Test {
protected:
    void SetUp() override { test::writeContent(path, "0123456789"); }
    int open(uint32_t share) {
        int error = 0;
        const int h = openShared(path, kOpenReadWrite, share, &error);
        EXPECT_GE(h, 0) << "error " << error;
        return h;
    }
    test::TempDir dir;
    std::string path = dir.file("table.dat");
};

TEST_F(SystemDifferenceTest, OpensOutsideTheLayerMeetTheShareModeOnWindowsOnly) {
    struct Case {
        uint32_t share;
        bool readDenied, writeDenied;
    } const cases[] = {
        {kDenyNone, false, false},
        {kDenyRead, true, false},
        {kDenyWrite, false, true},
        {kDenyAll, true, true},
    };
    for (const Case& c : cases) {
        const int h = open(c.share);
        const bool read = std::ifstream(path, std::ios::binary).is_open();
        const bool written = std::ofstream(path, std::ios::binary | std::ios::app).is_open();
        EXPECT_EQ(read, !(kWindows && c.readDenied)) << "share " << c.share;
        EXPECT_EQ(written, !(kWindows && c.writeDenied)) << "share " << c.share;
        closeHandle(h);
    }
}

// A replacement of a file this process holds open is made on Windows as
// POSIX makes it (a pack replaces the table's open files so): the handles
// go on with the old file. Removing and renaming an open file stay refused.
TEST_F(SystemDifferenceTest, AnOpenFileIsRemovedOrRenamedOnPosixOnlyAndReplacedOnBoth) {
    const std::string other = dir.file("other.dat");
    struct Case {
        const char* what;
        int (*step)(const std::string& path, const std::string& other);
        bool gone;  // `path` names no file afterwards (POSIX)
        bool refusedOnWindows;
    } const cases[] = {
        {"remove", [](const std::string& p, const std::string&) { return removeFile(p); }, true, true},
        {"rename", [](const std::string& p, const std::string& o) { return renameFile(p, o); }, true, true},
        {"replace", [](const std::string& p, const std::string& o) { return replaceFile(o, p); }, false, false},
    };
    for (const Case& c : cases) {
        test::writeContent(path, "0123456789");
        test::writeContent(other, "new");
        removeFile(dir.file("renamed"));
        const int h = open(kDenyNone);
        const int answer = c.step(path, c.gone ? dir.file("renamed") : other);
        const bool refused = kWindows && c.refusedOnWindows;
        EXPECT_EQ(answer, refused ? kEACCES : 0) << c.what;
        EXPECT_EQ(fileExists(path), refused || !c.gone) << c.what;
        if (!c.gone) {
            EXPECT_EQ(test::readContent(path), "new") << c.what;
        }
        // A lock of the handle stays with it (and with the old file).
        EXPECT_EQ(tryLockRange(h, 0, 1), 0) << c.what;
        // The open goes on with the file it has, wherever its name went.
        char bytes[10] = {};
        EXPECT_EQ(readAt(h, bytes, sizeof bytes, 0).bytes, sizeof bytes) << c.what;
        EXPECT_EQ(std::string(bytes, sizeof bytes), "0123456789") << c.what;
        closeHandle(h);
        removeFile(other);
    }
}

TEST_F(SystemDifferenceTest, OwnerMarkProbes) {
    const int mine = open(kDenyNone);
    const int other = open(kDenyNone);
    constexpr uint32_t kSlot = 7;
    int error = 0;
    EXPECT_FALSE(ownerMarkLive(mine, kSlot, &error)) << "nobody marks it";
    ASSERT_EQ(holdOwnerMark(other, kSlot), 0);
    EXPECT_TRUE(ownerMarkLive(mine, kSlot, &error)) << "another handle marks it";
    ASSERT_EQ(holdOwnerMark(mine, kSlot), 0) << "marks share the slot";
    ASSERT_EQ(releaseOwnerMark(other, kSlot), 0);
    // Only the probing handle marks it: POSIX sees past its own mark;
    // Windows cannot, and takes the owner to be alive.
    EXPECT_EQ(ownerMarkLive(mine, kSlot, &error), kWindows);
    EXPECT_TRUE(ownerMarkLive(other, kSlot, &error));
    ASSERT_EQ(releaseRecordMarks(mine), 0);
    EXPECT_FALSE(ownerMarkLive(other, kSlot, &error)) << "released with the record marks";
    ASSERT_EQ(holdOwnerMark(mine, kFileLockSlot), 0);
    ASSERT_EQ(releaseRecordMarks(mine), 0);
    EXPECT_TRUE(ownerMarkLive(other, kFileLockSlot, &error)) << "the file lock's mark is not a record's";
    closeHandle(mine);
    EXPECT_FALSE(ownerMarkLive(other, kFileLockSlot, &error)) << "closing drops the marks";
    EXPECT_EQ(error, 0);
    closeHandle(other);
}

#ifdef _WIN32
// The system converts with its best fit: a character without a counterpart
// on the other page becomes a look-alike ('+' for a box corner, 'A' for an
// accented capital) where our tables give '?'. Every byte our tables do
// convert, they convert as the system does; the tables stay the rule on
// both systems, so that a table reads the same wherever it was written.
TEST(CodePageAgainstTheSystem, TablesAgreeWhereTheyHaveACounterpart) {
    ASSERT_EQ(::GetOEMCP(), 437u);
    ASSERT_EQ(::GetACP(), 1252u);
    int bestFit = 0;
    for (int b = 0; b < 256; ++b) {
        for (const bool fromOem : {true, false}) {
            char ours = static_cast<char>(b);
            char system = static_cast<char>(b);
            if (fromOem) {
                oemToAnsi(&ours, 1);
                ::OemToCharBuffA(&system, &system, 1);
            } else {
                ansiToOem(&ours, 1);
                ::CharToOemBuffA(&system, &system, 1);
            }
            if (ours == '?' && b != '?') {
                bestFit += system != '?';
                continue;
            }
            EXPECT_EQ(static_cast<unsigned char>(ours), static_cast<unsigned char>(system))
                << (fromOem ? "OEM " : "ANSI ") << b;
        }
    }
    EXPECT_GT(bestFit, 0) << "the system fits where the tables give '?'";
}
#endif

}  // namespace
}  // namespace vdl::platform
