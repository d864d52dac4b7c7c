// File-order reads of a table no other process writes come from a
// read-ahead of slots; these tests make sure it never answers with bytes the
// file no longer holds, and that a shared table still reads every slot
// afresh. The table is larger than one read-ahead, so runs cross its edges.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../driver/driver_fixture.h"
#include "child_process.h"
#include "record_tables.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::test {
namespace {

constexpr int kRecords = 6000;  // 30-byte slots: about 180 KB of records

// File-order sequencing needs the position block a keyed table has.
FileDecl withNumberKey(FileDecl fileDecl) {
    fileDecl.keys = {{"RECKEY", "REC:BYNUMBER", 0, {1}}};
    return fileDecl;
}

int32_t op(Declaration& decl, uint32_t code, std::initializer_list<intptr_t> numbers = {}) {
    return call(decl.file(), code, nullptr, numbers).error;
}

// Another program: changes record 50 and adds one at the end.
VDL_CHILD(changeFiftyAndAddOne) {
    auto other = declare(withNumberKey(recordTableDecl(args.at(0))));
    if (op(*other, FILE_OPEN, {0x42}) != 0) return 1;
    if (op(*other, FILE_GETfl, {50}) != 0) return 2;
    other->setString("REC:NAME", "CHANGED");
    if (op(*other, FILE_PUT) != 0) return 3;
    other->setInt("REC:NUMBER", kRecords + 1);
    other->setString("REC:NAME", "ADDED");
    if (op(*other, FILE_ADD) != 0) return 4;
    return op(*other, FILE_CLOSE);
}

class RecordReadAheadTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string name = dir.file("ahead");
    FileDecl fileDecl = withNumberKey(recordTableDecl(name));

    void SetUp() override {
        auto decl = declare(fileDecl);
        ASSERT_EQ(op(*decl, FILE_CREATE), 0);
        ASSERT_EQ(op(*decl, FILE_OPEN, {0x12}), 0);
        for (int i = 1; i <= kRecords; ++i) {
            decl->setInt("REC:NUMBER", i);
            decl->setString("REC:NAME", "N" + std::to_string(i));
            ASSERT_EQ(op(*decl, FILE_ADD), 0);
        }
        ASSERT_EQ(op(*decl, FILE_CLOSE), 0);
    }
};

// A model of the table (names by record number, deleted marks) against a
// random mix of forward and backward runs, jumps, changes, deletes and
// adds on a table opened with others denied.
TEST_F(RecordReadAheadTest, ScanSeesEveryWriteOfThisProcess) {
    auto decl = declare(fileDecl);
    ASSERT_EQ(op(*decl, FILE_OPEN, {0x12}), 0);
    std::vector<std::string> names(1);
    std::vector<bool> deleted(1);
    for (int i = 1; i <= kRecords; ++i) {
        names.push_back("N" + std::to_string(i));
        deleted.push_back(false);
    }
    const auto count = [&] { return static_cast<uint32_t>(names.size() - 1); };
    // The live record the model expects from position `from` going `dir`.
    const auto liveFrom = [&](uint32_t from, int dir) -> uint32_t {
        for (uint32_t n = from; n >= 1 && n <= count(); n += dir)
            if (!deleted[n]) return n;
        return 0;
    };

    std::mt19937 random(20261222);
    uint32_t pos = 0;       // the sequence's record, 0 before a jump
    bool current = false;  // a record is current (for put and delete)
    for (int step = 0; step < 20000; ++step) {
        const uint32_t pick = random() % 100;
        SCOPED_TRACE("step " + std::to_string(step));
        if (pos == 0 || pick < 3) {
            const uint32_t to = 1 + random() % count();
            ASSERT_EQ(op(*decl, FILE_SETfl, {static_cast<intptr_t>(to)}), 0);
            const uint32_t want = liveFrom(to, 1);
            if (want == 0) {
                pos = 0;
                continue;
            }
            ASSERT_EQ(op(*decl, FILE_NEXT), 0);
            ASSERT_EQ(decl->getInt("REC:NUMBER"), want);
            ASSERT_EQ(decl->getString("REC:NAME"), names[want]);
            pos = want;
            current = true;
        } else if (pick < 8 && current) {
            const std::string name = "P" + std::to_string(step);
            decl->setString("REC:NAME", name);
            ASSERT_EQ(op(*decl, FILE_PUT), 0);
            names[pos] = name;
        } else if (pick < 10 && current) {
            ASSERT_EQ(op(*decl, FILE_DELETE), 0);
            deleted[pos] = true;
            current = false;
        } else if (pick < 11) {
            decl->setInt("REC:NUMBER", count() + 1);
            decl->setString("REC:NAME", "A" + std::to_string(step));
            ASSERT_EQ(op(*decl, FILE_ADD), 0);
            names.push_back(decl->getString("REC:NAME"));
            deleted.push_back(false);
            pos = 0;  // jump again
        } else {
            const int dir = pick < 60 ? 1 : -1;
            const uint32_t want = liveFrom(pos + dir, dir);
            const int32_t error = op(*decl, dir > 0 ? FILE_NEXT : FILE_PREV);
            if (want == 0) {
                ASSERT_EQ(error, VDL_E_END);
                pos = 0;
                continue;
            }
            ASSERT_EQ(error, 0);
            ASSERT_EQ(decl->getInt("REC:NUMBER"), want);
            ASSERT_EQ(decl->getString("REC:NAME"), names[want]);
            pos = want;
            current = true;
        }
    }
    ASSERT_EQ(op(*decl, FILE_CLOSE), 0);
}

// A reader that lets others write reads each slot afresh: a record another
// process changes ahead of its scan, and one it adds at the end, are seen.
TEST_F(RecordReadAheadTest, SharedScanSeesAnotherProcessesWrites) {
    auto decl = declare(fileDecl);
    ASSERT_EQ(op(*decl, FILE_OPEN, {0x42}), 0);
    ASSERT_EQ(op(*decl, FILE_SETf), 0);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(op(*decl, FILE_NEXT), 0);

    ASSERT_EQ(runChild("changeFiftyAndAddOne", {name}), 0);

    for (int i = 4; i <= 50; ++i) ASSERT_EQ(op(*decl, FILE_NEXT), 0);
    EXPECT_EQ(decl->getInt("REC:NUMBER"), 50);
    EXPECT_EQ(decl->getString("REC:NAME"), "CHANGED");
    ASSERT_EQ(op(*decl, FILE_SETfl, {kRecords}), 0);
    ASSERT_EQ(op(*decl, FILE_NEXT), 0);
    ASSERT_EQ(op(*decl, FILE_NEXT), 0);
    EXPECT_EQ(decl->getString("REC:NAME"), "ADDED");
    ASSERT_EQ(op(*decl, FILE_CLOSE), 0);
}

}  // namespace
}  // namespace vdl::test
