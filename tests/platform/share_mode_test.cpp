// Share modes between two opens of one file: descriptors of one process and
// two real processes must refuse and admit the same combinations.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "child_process.h"
#include "file_content.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace vdl::platform {
namespace {

struct Mode {
    uint32_t access;
    uint32_t share;
    const char* name;
};

constexpr Mode kModes[] = {
    {kOpenRead, kDenyNone, "read/deny-none"},       {kOpenWrite, kDenyNone, "write/deny-none"},
    {kOpenReadWrite, kDenyNone, "rw/deny-none"},    {kOpenRead, kDenyRead, "read/deny-read"},
    {kOpenWrite, kDenyRead, "write/deny-read"},     {kOpenReadWrite, kDenyRead, "rw/deny-read"},
    {kOpenRead, kDenyWrite, "read/deny-write"},     {kOpenWrite, kDenyWrite, "write/deny-write"},
    {kOpenReadWrite, kDenyWrite, "rw/deny-write"},  {kOpenRead, kDenyAll, "read/deny-all"},
    {kOpenWrite, kDenyAll, "write/deny-all"},       {kOpenReadWrite, kDenyAll, "rw/deny-all"},
};

// The rule: a second open is refused when the first denies an access the
// second asks for, or the second denies an access the first has.
constexpr unsigned kR = 1, kW = 2;
unsigned accessOf(uint32_t access) { return access == kOpenRead ? kR : access == kOpenWrite ? kW : kR | kW; }
unsigned deniedBy(uint32_t share) {
    return share == kDenyAll ? kR | kW : share == kDenyRead ? kR : share == kDenyWrite ? kW : 0u;
}
bool refused(const Mode& first, const Mode& second) {
    return (accessOf(second.access) & deniedBy(first.share)) != 0 ||
           (accessOf(first.access) & deniedBy(second.share)) != 0;
}

// Answers 0 when the open succeeded, else its error.
int tryOpen(const std::string& path, const Mode& mode) {
    int error = -1;
    const int h = openShared(path, mode.access | kOpenBinary, mode.share, &error);
    if (h < 0) return error;
    closeHandle(h);
    return 0;
}

class ShareModeTest : public ::testing::Test {
protected:
    void SetUp() override { test::writeContent(path, "0123456789"); }
    test::TempDir dir;
    std::string path = dir.file("table.dat");
};

TEST_F(ShareModeTest, RuleHoldsForKnownPairs) {
    // A few pairs written out, so that the rule above is itself pinned.
    struct Case {
        Mode first, second;
        bool refused;
    } const cases[] = {
        {kModes[6], kModes[6], false},  // read/deny-write twice
        {kModes[6], kModes[2], true},   // a writer after read/deny-write
        {kModes[2], kModes[6], true},   // read/deny-write after a writer
        {kModes[0], kModes[3], true},   // deny-read after a reader
        {kModes[1], kModes[3], false},  // deny-read after a pure writer
        {kModes[4], kModes[1], false},  // write/deny-read admits a writer
        {kModes[9], kModes[9], true},   // deny-all twice
    };
    for (const Case& c : cases) EXPECT_EQ(refused(c.first, c.second), c.refused) << c.first.name << " " << c.second.name;
}

TEST_F(ShareModeTest, TwoDescriptorsOfOneProcess) {
    for (const Mode& first : kModes) {
        int error = 0;
        const int h = openShared(path, first.access, first.share, &error);
        ASSERT_GE(h, 0) << first.name << " error " << error;
        for (const Mode& second : kModes) {
            EXPECT_EQ(tryOpen(path, second), refused(first, second) ? kEACCES : 0)
                << "first " << first.name << ", second " << second.name;
        }
        closeHandle(h);
    }
}

// Holds the file open in mode args[1] (an index into kModes) until told.
VDL_CHILD(holdOpenInMode) {
    const Mode& mode = kModes[std::stoul(args.at(1))];
    test::Signal ready(args.at(2)), done(args.at(3));
    int error = 0;
    const int h = openShared(args.at(0), mode.access, mode.share, &error);
    if (h < 0) return 2;
    ready.post();
    done.wait(30000);
    closeHandle(h);
    return 0;
}

TEST_F(ShareModeTest, TwoProcesses) {
    for (size_t m = 0; m < std::size(kModes); ++m) {
        const Mode& first = kModes[m];
        test::Signal ready, done;
        const auto child = test::startChild("holdOpenInMode", {path, std::to_string(m), ready.token(), done.token()});
        ASSERT_TRUE(ready.wait()) << first.name;
        for (const Mode& second : kModes) {
            EXPECT_EQ(tryOpen(path, second), refused(first, second) ? kEACCES : 0)
                << "other process " << first.name << ", this one " << second.name;
        }
        done.post();
        EXPECT_EQ(test::waitChild(child), 0);
        EXPECT_EQ(tryOpen(path, kModes[11]), 0) << "the child's close ends its share mode";
    }
}

// Removing, renaming, replacing and copying a file while another process
// has it open. Windows treats them as opens that share nothing with the
// other (deletion is never shared): remove, rename and a replace onto the
// file are refused in every share mode, a copy from it when the open denies
// reading, a copy onto it when the open denies writing. The POSIX emulation
// keeps share modes between opens only: there every one of them goes
// through.
TEST_F(ShareModeTest, FileOperationsOnAFileOpenElsewhere) {
    enum Op { Remove, Rename, ReplaceOnto, CopyFrom, CopyOnto };
    struct Case {
        size_t mode;  // the other process's open, in kModes
        Op op;
        bool refusedOnWindows;
    } const cases[] = {
        {0, Remove, true},      {9, Remove, true},     {0, Rename, true},      {6, Rename, true},
        {0, ReplaceOnto, true}, {0, CopyFrom, false},  {6, CopyFrom, false},   {3, CopyFrom, true},
        {9, CopyFrom, true},    {0, CopyOnto, false},  {3, CopyOnto, false},   {6, CopyOnto, true},
        {9, CopyOnto, true},
    };
    const std::string other = dir.file("other.dat");
    for (const Case& c : cases) {
        const std::string what = std::string(kModes[c.mode].name) + " op " + std::to_string(c.op);
        test::writeContent(path, "0123456789");
        test::writeContent(other, "abc");
        test::Signal ready, done;
        const auto child =
            test::startChild("holdOpenInMode", {path, std::to_string(c.mode), ready.token(), done.token()});
        ASSERT_TRUE(ready.wait()) << what;
        const int result = c.op == Remove        ? removeFile(path)
                           : c.op == Rename      ? renameFile(path, dir.file("renamed.dat"))
                           : c.op == ReplaceOnto ? replaceFile(other, path)
                           : c.op == CopyFrom    ? copyFile(path, dir.file("copy.dat"))
                                                 : copyFile(other, path);
#ifdef _WIN32
        EXPECT_EQ(result, c.refusedOnWindows ? kEACCES : 0) << what;
#else
        EXPECT_EQ(result, 0) << what;
#endif
        done.post();
        EXPECT_EQ(test::waitChild(child), 0) << what;
        for (const char* name : {"table.dat", "other.dat", "renamed.dat", "copy.dat"}) removeFile(dir.file(name));
    }
}

// Opens that do not go through this layer (the C++ library's streams)
// while another process has the file open. Windows holds them to the other
// open's share mode like any open; the POSIX emulation binds only opens
// made here, so there they always get in.
TEST_F(ShareModeTest, OpensOutsideTheLayerMeetTheShareModeOnWindowsOnly) {
    for (size_t m : {0u, 3u, 6u, 9u}) {  // read/deny-none, -read, -write, -all
        const Mode& first = kModes[m];
        test::Signal ready, done;
        const auto child = test::startChild("holdOpenInMode", {path, std::to_string(m), ready.token(), done.token()});
        ASSERT_TRUE(ready.wait()) << first.name;
        const bool read = std::ifstream(path, std::ios::binary).is_open();
        const bool append = std::ofstream(path, std::ios::binary | std::ios::app).is_open();
#ifdef _WIN32
        EXPECT_EQ(read, (deniedBy(first.share) & kR) == 0) << first.name;
        EXPECT_EQ(append, (deniedBy(first.share) & kW) == 0) << first.name;
#else
        EXPECT_TRUE(read) << first.name;
        EXPECT_TRUE(append) << first.name;
#endif
        done.post();
        EXPECT_EQ(test::waitChild(child), 0);
    }
}

TEST_F(ShareModeTest, ShareFlagZeroIsDenyNone) {
    int error = 0;
    const int h = openShared(path, kOpenReadWrite, 0, &error);
    ASSERT_GE(h, 0);
    EXPECT_EQ(tryOpen(path, kModes[2]), 0);
    EXPECT_EQ(tryOpen(path, kModes[6]), kEACCES);  // denies the write it has
    closeHandle(h);
}

// Opens the file read/write deny-all when told; answers 0 when it got in,
// 1 when refused as another open's share mode refuses, 2 on anything else.
VDL_CHILD(openDenyAllWhenTold) {
    test::Signal go(args.at(1)), tried(args.at(2)), release(args.at(3));
    if (!go.wait(30000)) return 3;
    int error = 0;
    const int h = openShared(args.at(0), kOpenReadWrite, kDenyAll, &error);
    tried.post();
    release.wait(30000);
    if (h >= 0) closeHandle(h);
    return h >= 0 ? 0 : error == kEACCES ? 1 : 2;
}

TEST_F(ShareModeTest, RacingDenyAllOpensAdmitExactlyOne) {
    for (int round = 0; round < 20; ++round) {
        test::Signal go, tried, release;
        const test::ChildArgs args{path, go.token(), tried.token(), release.token()};
        const auto a = test::startChild("openDenyAllWhenTold", args);
        const auto b = test::startChild("openDenyAllWhenTold", args);
        go.post();
        go.post();
        ASSERT_TRUE(tried.wait());
        ASSERT_TRUE(tried.wait());
        release.post();
        release.post();
        const int ra = test::waitChild(a), rb = test::waitChild(b);
        EXPECT_TRUE((ra == 0 && rb == 1) || (ra == 1 && rb == 0)) << "round " << round << ": " << ra << " " << rb;
    }
}

TEST_F(ShareModeTest, RefusedTruncatingOpenLeavesTheFileAlone) {
    int error = 0;
    const int h = openShared(path, kOpenReadWrite, kDenyWrite, &error);
    ASSERT_GE(h, 0);
    EXPECT_EQ(openShared(path, kOpenReadWrite | kOpenCreate | kOpenTruncate, kDenyNone, &error), -1);
    EXPECT_EQ(error, kEACCES);
    EXPECT_EQ(test::readContent(path), "0123456789");
    closeHandle(h);
    const int t = openShared(path, kOpenReadWrite | kOpenCreate | kOpenTruncate, kDenyNone, &error);
    ASSERT_GE(t, 0);
    EXPECT_EQ(fileSize(t, &error), 0);
    closeHandle(t);
}

TEST_F(ShareModeTest, HandleKeepsToItsAccess) {
    int error = 0;
    const int reader = openShared(path, kOpenRead, kDenyNone, &error);
    const int writer = openShared(path, kOpenWrite, kDenyNone, &error);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    char byte = 'x';
    EXPECT_EQ(writeAt(reader, &byte, 1, 0).error, kEBADF);
    EXPECT_EQ(truncateFile(reader, 0), kEBADF);
    EXPECT_EQ(readAt(writer, &byte, 1, 0).error, kEBADF);
    EXPECT_EQ(readAt(reader, &byte, 1, 0).bytes, 1u);
    EXPECT_EQ(byte, '0');
    byte = 'x';
    EXPECT_EQ(writeAt(writer, &byte, 1, 0).bytes, 1u);
    closeHandle(reader);
    closeHandle(writer);
    EXPECT_EQ(test::readContent(path), "x123456789");
}

TEST_F(ShareModeTest, OpenErrors) {
    struct Case {
        std::string path;
        uint32_t flags, share;
        int error;
    } const cases[] = {
        {dir.file("missing.dat"), kOpenReadWrite, kDenyNone, kENOENT},
        {path, kOpenReadWrite | kOpenCreate | kOpenExclusive, kDenyNone, kEEXIST},
        {path, 3, kDenyNone, kEINVAL},
        {path, kOpenRead, 0x50, kEINVAL},
    };
    for (const Case& c : cases) {
        int error = 0;
        EXPECT_EQ(openShared(c.path, c.flags, c.share, &error), -1) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
}

}  // namespace
}  // namespace vdl::platform
