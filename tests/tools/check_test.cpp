// vdl check: a clean table passes; each kind of damage is found, reported
// with where it is, answered with exit status 1, and never hangs the check.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/le.h"
#include "datafile/data_header.h"
#include "datafile/scramble.h"
#include "vdl_runner.h"

namespace vdl::test {
namespace {

constexpr int kTimeout = 20;  // a check that loops is killed and fails

// Reads, changes and writes back the plain header of a data file.
void patchHeader(const std::string& path, const std::function<void(datafile::DataHeader&)>& change) {
    std::vector<uint8_t> bytes = readBytes(path);
    ASSERT_GE(bytes.size(), datafile::kHeaderSize);
    bool owner = (le::u16(bytes.data() + 2) & datafile::kAttrOwner) != 0;
    uint16_t word = datafile::deriveScrambleWord("");
    ASSERT_EQ(datafile::headerFromDisk(bytes.data(), owner, word), 0);
    datafile::DataHeader h = datafile::DataHeader::decode(bytes.data());
    change(h);
    uint8_t plain[datafile::kHeaderSize];
    h.encode(plain);
    datafile::headerToDisk(plain, owner, word, bytes.data());
    writeBytes(path, bytes);
}

datafile::DataHeader headerOf(const std::string& path) {
    std::vector<uint8_t> bytes = readBytes(path);
    bool owner = (le::u16(bytes.data() + 2) & datafile::kAttrOwner) != 0;
    datafile::headerFromDisk(bytes.data(), owner, datafile::deriveScrambleWord(""));
    return datafile::DataHeader::decode(bytes.data());
}

class VdlCheck : public ::testing::Test {
protected:
    void SetUp() override {
        writeText(dir.file("s.json"), sampleSchema());
        ASSERT_EQ(runVdl(dir, {"create", "cust", "--schema", "s.json"}).status, 0);
    }
    // Runs check and expects damage reported with every text of `expected`.
    void expectDamage(const std::string& what, const std::vector<std::string>& expected) {
        VdlRun run = runVdl(dir, {"check", "cust"}, kTimeout);
        EXPECT_EQ(run.status, 1) << what << "\n" << run.out << run.err;
        std::string all = run.out + run.err;
        for (const std::string& e : expected) EXPECT_NE(all.find(e), std::string::npos) << what << ": " << e << "\n" << all;
        VdlRun quiet = runVdl(dir, {"check", "cust", "--quiet"}, kTimeout);
        EXPECT_EQ(quiet.status, 1) << what;
        EXPECT_EQ(quiet.out + quiet.err, "") << what;
    }
    TempDir dir;
};

TEST_F(VdlCheck, CleanTablePassesAndCheckNeverWrites) {
    auto before = std::filesystem::last_write_time(dir.file("cust.DAT"));
    std::vector<uint8_t> bytes = readBytes(dir.file("cust.DAT"));
    VdlRun run = runVdl(dir, {"check", "cust"}, kTimeout);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("no problems found"), std::string::npos) << run.out;
    VdlRun quiet = runVdl(dir, {"check", "cust", "-q"}, kTimeout);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_EQ(readBytes(dir.file("cust.DAT")), bytes);
    EXPECT_EQ(std::filesystem::last_write_time(dir.file("cust.DAT")), before);
    EXPECT_EQ(runVdl(dir, {"check", "none"}, kTimeout).status, 1);
}

TEST_F(VdlCheck, DamageOfAnEmptyTableIsReported) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> damage;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"record count in the header",
         [](const TempDir& d) { patchHeader(d.file("cust.DAT"), [](datafile::DataHeader& h) { h.recordCount = 3; }); },
         {"cust.DAT", "the header counts 3 records"}},
        {"data file cut inside its descriptors",
         [](const TempDir& d) {
             std::vector<uint8_t> b = readBytes(d.file("cust.DAT"));
             b.resize(120);
             writeBytes(d.file("cust.DAT"), b);
         },
         {"cust.DAT", "run past the descriptor area"}},
        {"key file missing", [](const TempDir& d) { std::filesystem::remove(d.file("cust.K02")); },
         {"key 2 (CUS:BYNAME)", "the key file is missing"}},
        {"key node cycle",
         [](const TempDir& d) {
             // Root 1 is a branch whose child 2 is a branch leading back to 1.
             std::vector<uint8_t> b = readBytes(d.file("cust.K01"));
             b.resize(4 * 512, 0);
             le::put32(b.data() + 4, 1);       // entryCount
             le::put32(b.data() + 8, 3);       // nodeCount
             le::put16(b.data() + 33, 3);      // treeDepth
             uint8_t* root = b.data() + 512;
             root[0] = 1;
             le::put32(root + 13, 2);
             le::put32(root + 17, 0xFFFFFFFF);
             uint8_t* child = b.data() + 1024;
             child[0] = 1;
             le::put32(child + 9, 1);          // parent
             le::put32(child + 13, 1);
             le::put32(child + 17, 0xFFFFFFFF);
             writeBytes(d.file("cust.K01"), b);
         },
         {"key 1 (CUS:BYID) cust.K01 node 1", "reached twice"}},
        {"memo free list cycle",
         [](const TempDir& d) {
             std::vector<uint8_t> b = readBytes(d.file("cust.MEM"));
             b.resize(6 + 2 * 256, 0);
             le::put32(b.data() + 2, 1);       // free list head
             le::put32(b.data() + 6, 2);       // block 1 -> 2
             le::put32(b.data() + 6 + 256, 1); // block 2 -> 1
             writeBytes(d.file("cust.MEM"), b);
         },
         {"cust.MEM free list", "comes back to block 1: it loops"}},
    };
    for (const Case& c : cases) {
        TempDir fresh;
        for (const char* f : {"cust.DAT", "cust.K01", "cust.K02", "cust.MEM"})
            std::filesystem::copy_file(dir.file(f), fresh.file(f));
        c.damage(fresh);
        VdlRun run = runVdl(fresh, {"check", "cust"}, kTimeout);
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.out << run.err;
        std::string all = run.out + run.err;
        for (const std::string& e : c.expected) EXPECT_NE(all.find(e), std::string::npos) << c.what << ": " << e << "\n" << all;
        VdlRun quiet = runVdl(fresh, {"check", "cust", "--quiet"}, kTimeout);
        EXPECT_EQ(quiet.status, 1) << c.what;
        EXPECT_EQ(quiet.out + quiet.err, "") << c.what;
    }
}

TEST_F(VdlCheck, DamageAmongRecordsIsReported) {
    std::string rows = "CUS:ID,CUS:NAME,CUS:NOTES\n";
    for (int i = 1; i <= 30; ++i) rows += std::to_string(i) + ",name " + std::to_string(i) + ",note " + std::to_string(i) + "\n";
    writeText(dir.file("rows.csv"), rows);
    VdlRun load = runVdl(dir, {"load", "cust", "rows.csv"});
    if (notServed(load)) GTEST_SKIP() << "the driver does not add records yet: " << load.err;
    ASSERT_EQ(load.status, 0) << load.err;
    VdlRun clean = runVdl(dir, {"check", "cust"}, kTimeout);
    ASSERT_EQ(clean.status, 0) << clean.out << clean.err;

    const std::string data = dir.file("cust.DAT");
    datafile::DataHeader h = headerOf(data);
    ASSERT_EQ(h.recordCount, 30u);
    std::vector<uint8_t> original = readBytes(data), key = readBytes(dir.file("cust.K01")),
                         memo = readBytes(dir.file("cust.MEM"));
    auto restore = [&] {
        writeBytes(data, original);
        writeBytes(dir.file("cust.K01"), key);
        writeBytes(dir.file("cust.MEM"), memo);
    };

    std::vector<uint8_t> cut = original;
    cut.resize(cut.size() - h.slotLength / 2);
    writeBytes(data, cut);
    expectDamage("truncated data file", {"cust.DAT", "the header counts 30 records", "29 whole slots"});
    restore();

    patchHeader(data, [](datafile::DataHeader& x) { x.recordCount = 31; });
    expectDamage("record count too high", {"the header counts 31 records"});
    restore();

    patchHeader(data, [](datafile::DataHeader& x) { x.deletedCount = 2; });
    expectDamage("deleted count", {"2 deleted records counted, 0 records are marked deleted"});
    restore();

    // All 30 entries sit in the root leaf; dropping the last loses record 30.
    std::vector<uint8_t> k = key;
    ASSERT_EQ(k[512], 30);
    k[512] = 29;
    writeBytes(dir.file("cust.K01"), k);
    expectDamage("key entry removed", {"cust.K01"});
    restore();

    // Record 1's memo chain is one block; make it lead to itself.
    uint32_t first = le::u32(original.data() + h.dataOffset + 1);
    ASSERT_NE(first, 0u);
    std::vector<uint8_t> m = memo;
    le::put32(m.data() + 6 + (first - 1) * 256, first);
    writeBytes(dir.file("cust.MEM"), m);
    expectDamage("memo chain cycle", {"record 1 memo", "it loops"});
    restore();
}

}  // namespace
}  // namespace vdl::test
