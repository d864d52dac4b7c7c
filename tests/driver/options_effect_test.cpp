// Driver options observed through the operations they change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "child_process.h"
#include "driver_fixture.h"
#include "temp_dir.h"

namespace {

using vdl::call;
using vdl::test::declare;
using vdl::test::sampleDecl;

std::vector<uint8_t> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A table of five customers, numbered 1..5, created and left closed.
void fillTable(const vdl::FileDecl& fileDecl) {
    auto decl = declare(fileDecl);
    ASSERT_EQ(call(decl->file(), vdl::FILE_CREATE).error, 0);
    ASSERT_EQ(call(decl->file(), vdl::FILE_OPEN, nullptr, {0x12}).error, 0);
    for (int i = 1; i <= 5; ++i) {
        decl->setInt("CUS:NUMBER", i);
        decl->setString("CUS:NAME", "name " + std::to_string(i));
        ASSERT_EQ(call(decl->file(), vdl::FILE_ADD).error, 0);
    }
    ASSERT_EQ(call(decl->file(), vdl::FILE_CLOSE).error, 0);
}

std::vector<int64_t> fileOrder(vdl::Declaration& decl) {
    std::vector<int64_t> seen;
    EXPECT_EQ(call(decl.file(), vdl::FILE_SETf).error, 0);
    for (int guard = 0; guard < 100; ++guard) {
        if (call(decl.file(), vdl::FILE_NEXT).error != 0) break;
        seen.push_back(decl.getInt("CUS:NUMBER"));
    }
    return seen;
}

TEST(OptionEffects, IgnoreStatusShowsDeletedRecordsInALoop) {
    vdl::test::TempDir dir;
    auto fileDecl = sampleDecl(dir.file("c"));
    fillTable(fileDecl);
    auto decl = declare(fileDecl);
    ASSERT_EQ(call(decl->file(), vdl::FILE_OPEN, nullptr, {0x12}).error, 0);
    ASSERT_EQ(call(decl->file(), vdl::FILE_GETfl, nullptr, {2}).error, 0);
    ASSERT_EQ(call(decl->file(), vdl::FILE_DELETE).error, 0);
    EXPECT_EQ(fileOrder(*decl), (std::vector<int64_t>{1, 3, 4, 5}));

    EXPECT_EQ(call(decl->file(), vdl::FILE_SEND, nullptr, {}, {"IGNORESTATUS=ON"}).text.value_or("?"), "OFF");
    EXPECT_EQ(fileOrder(*decl), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(call(decl->file(), vdl::FILE_GETfl, nullptr, {2}).error, 0);
    EXPECT_EQ(call(decl->file(), vdl::FILE_SEND, nullptr, {}, {"DELETED"}).text.value_or("?"), "ON");
    ASSERT_EQ(call(decl->file(), vdl::FILE_GETfl, nullptr, {3}).error, 0);
    EXPECT_EQ(call(decl->file(), vdl::FILE_SEND, nullptr, {}, {"DELETED"}).text.value_or("?"), "OFF");
    EXPECT_EQ(call(decl->file(), vdl::FILE_CLOSE).error, 0);
}

TEST(OptionEffects, IgnoreCorruptionsToleratesAKeyCountMismatchAtOpen) {
    vdl::test::TempDir dir;
    auto fileDecl = sampleDecl(dir.file("c"));
    fillTable(fileDecl);
    // Key 1's file loses its entries: an empty key file of the same shape.
    {
        auto empty = sampleDecl(dir.file("e"));
        auto decl = declare(empty);
        ASSERT_EQ(call(decl->file(), vdl::FILE_CREATE).error, 0);
    }
    std::vector<uint8_t> emptyKey = bytesOf(dir.file("e.K01"));
    std::ofstream(dir.file("c.K01"), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(emptyKey.data()), static_cast<std::streamsize>(emptyKey.size()));

    auto strict = declare(fileDecl);
    EXPECT_EQ(call(strict->file(), vdl::FILE_OPEN, nullptr, {0x12}).error, vdl::VDL_E_BAD_KEY);

    auto tolerant = fileDecl;
    tolerant.driverString = "IGNORECORRUPTIONS=ON";
    auto decl = declare(tolerant);
    EXPECT_EQ(call(decl->file(), vdl::FILE_OPEN, nullptr, {0x12}).error, 0);
    EXPECT_EQ(call(decl->file(), vdl::FILE_CLOSE).error, 0);
}

TEST(OptionEffects, MaintainHeaderTimeRestampsEveryChange) {
    vdl::test::TempDir dir;
    auto fileDecl = sampleDecl(dir.file("c"));
    fillTable(fileDecl);
    const std::string data = dir.file("c.DAT");
    auto stamp = [&] {
        std::vector<uint8_t> b = bytesOf(data);
        if (b.size() < 83) return std::vector<uint8_t>();  // the file could not be read
        return std::vector<uint8_t>(b.begin() + 75, b.begin() + 83);  // changeTime, changeDate
    };
    for (bool maintain : {false, true}) {
        SCOPED_TRACE(maintain ? "MAINTAINHEADERTIME=ON" : "default");
        auto s = fileDecl;
        if (maintain) s.driverString = "MAINTAINHEADERTIME=ON";
        auto decl = declare(s);
        // Denying writes only, not reads: Windows keeps every other open,
        // this test's reads of the file included, from a file opened
        // denying both (the POSIX emulation binds only the driver's opens).
        ASSERT_EQ(call(decl->file(), vdl::FILE_OPEN, nullptr, {0x22}).error, 0);
        ASSERT_EQ(call(decl->file(), vdl::FILE_GETfl, nullptr, {3}).error, 0);
        std::vector<uint8_t> before = stamp();
        ASSERT_EQ(before.size(), 8u);
        Vdl$DELAY(30);  // the clock counts hundredths of a second
        decl->setInt("CUS:FLAGS", maintain ? 7 : 9);  // not part of any key
        ASSERT_EQ(call(decl->file(), vdl::FILE_PUT).error, 0);
        EXPECT_EQ(stamp() != before, maintain);
        EXPECT_EQ(call(decl->file(), vdl::FILE_CLOSE).error, 0);
    }
}

// Locks the table args[0] and lives on without unlocking it.
VDL_CHILD(lockAndHang) {
    vdl::test::Signal locked(args.at(1)), done(args.at(2));
    auto decl = declare(sampleDecl(args.at(0)));
    if (call(decl->file(), vdl::FILE_OPEN, nullptr, {0x42}).error != 0) return 1;
    if (call(decl->file(), vdl::FILE_LOCKf).error != 0) return 2;
    locked.post();
    done.wait(30000);
    std::_Exit(0);
}

TEST(OptionEffects, RecoverWaitsOutALockOfAProcessThatStoppedAnswering) {
    vdl::test::TempDir dir;
    const std::string name = dir.file("c");
    auto fileDecl = sampleDecl(name);
    fillTable(fileDecl);
    // A process locks the file and lives on without unlocking it. (One
    // that dies is seen to be gone at once: no wait is needed for it.)
    vdl::test::Signal locked, done;
    const auto child = vdl::test::startChild("lockAndHang", {name, locked.token(), done.token()});
    ASSERT_TRUE(locked.wait());

    auto plain = declare(fileDecl);
    EXPECT_EQ(call(plain->file(), vdl::FILE_OPEN, nullptr, {0x42}).error, vdl::VDL_E_ACCESS);

    auto decl = declare(fileDecl);
    EXPECT_EQ(call(decl->file(), vdl::FILE_SEND, nullptr, {}, {"RECOVER=1"}).error, 0);
    EXPECT_EQ(call(decl->file(), vdl::FILE_OPEN, nullptr, {0x42}).error, 0);
    EXPECT_EQ(call(decl->file(), vdl::FILE_GETfl, nullptr, {1}).error, 0);
    EXPECT_EQ(call(decl->file(), vdl::FILE_CLOSE).error, 0);
    done.post();
    EXPECT_EQ(vdl::test::waitChild(child), 0);
}

}  // namespace
