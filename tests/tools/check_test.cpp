// vdl check: a clean table passes; each kind of damage is found, reported
// with where it is, answered with exit status 1, and never hangs the check.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/le.h"
#include "datafile/data_header.h"
#include "program_table.h"
#include "vdl_runner.h"

namespace vdl::test {
namespace {

// Runs the vdl program on small tables whose files are patched byte by byte, and looks for the
// matching complaint in its output. The usual path is to create a table, load rows where records
// are needed, see a clean check pass, damage one thing, run check again and put the files back.
// Restoring or starting from a fresh copy matters, since leftover damage would let a later case
// pass for the wrong reason. The patches use fixed offsets into the data, key and memo files, so a
// change of file layout has to be followed here.
constexpr int kTimeout = 20;  // a check that loops is killed and fails

class VdlCheck : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test goes on without its table.
    void SetUp() override {
        writeText(dir.file("s.json"), sampleSchema());
        ASSERT_EQ(runVdl(dir, {"create", "cust", "--schema", "s.json"}).status, 0);
    }
    // Runs check and expects damage reported with every text of `expected`.
    void expectDamage(const std::string& what, const std::vector<std::string>& expected) {
        // Checks the table in the fixture's directory as it stands, so the caller does the damage
        // beforehand and the restoring afterwards. Output and error text are searched together, as
        // the stream a message goes to is not part of the test. The second run shows that the
        // quiet option silences the text but keeps the exit status.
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
    // Both the time and the bytes are taken before the first run: rewriting identical bytes would
    // leave the content equal but could still move the time.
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
    // A table that does not exist gives the same exit status as a damaged one.
    EXPECT_EQ(runVdl(dir, {"check", "none"}, kTimeout).status, 1);
}

TEST_F(VdlCheck, DamageOfAnEmptyTableIsReported) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> damage;
        std::vector<std::string> expected;
    };
    // Each entry pairs one kind of damage with texts that must all appear in the report. The
    // damage function receives the directory to work in, so it touches a copy and not the
    // fixture's own table.
    const Case cases[] = {
        {"record count in the header",
         [](const TempDir& d) { patchHeader(d.file("cust.DAT"), [](datafile::DataHeader& h) { h.recordCount = 3; }); },
         {"cust.DAT", "the header counts 3 records"}},
        {"data file cut inside its descriptors",
         [](const TempDir& d) {
             std::vector<uint8_t> b = readBytes(d.file("cust.DAT"));
             // The header takes 85 bytes and a field descriptor 27, so 120 bytes keep the first
             // descriptor (85 to 111) and end inside the second (112 to 138).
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
             // Node n starts at n * 512, after the header block, so four blocks make room for
             // nodes 1 to 3. The counts set below agree with that size.
             b.resize(4 * 512, 0);
             le::put32(b.data() + 4, 1);       // entryCount
             le::put32(b.data() + 8, 3);       // nodeCount
             le::put16(b.data() + 33, 3);      // treeDepth
             uint8_t* root = b.data() + 512;
             // Byte 0 of a node is its entry count and the entries start at byte 13, each
             // beginning with the child's node number. This single entry leads to node 2.
             root[0] = 1;
             le::put32(root + 13, 2);
             le::put32(root + 17, 0xFFFFFFFF);
             uint8_t* child = b.data() + 1024;
             child[0] = 1;
             // The parent link names the root, as it should for a real child; the loop comes from
             // the next line, where the child's own entry leads back down to node 1.
             le::put32(child + 9, 1);          // parent
             le::put32(child + 13, 1);
             le::put32(child + 17, 0xFFFFFFFF);
             writeBytes(d.file("cust.K01"), b);
         },
         {"key 1 (CUS:BYID) cust.K01 node 1", "reached twice"}},
        {"memo free list cycle",
         [](const TempDir& d) {
             std::vector<uint8_t> b = readBytes(d.file("cust.MEM"));
             // A 6-byte header and two blocks of 256 bytes. Block n starts at 6 + (n - 1) * 256,
             // so block 2 is at 262, and the first four bytes of a block link to the next one.
             b.resize(6 + 2 * 256, 0);
             le::put32(b.data() + 2, 1);       // free list head
             le::put32(b.data() + 6, 2);       // block 1 -> 2
             le::put32(b.data() + 6 + 256, 1); // block 2 -> 1
             writeBytes(d.file("cust.MEM"), b);
         },
         {"cust.MEM free list", "comes back to block 1: it loops"}},
    };
    for (const Case& c : cases) {
        // A new directory for each case keeps one case's damage out of the next.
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
    // A driver that refuses to add records leaves nothing to damage, so the test is skipped, while
    // any other load failure is an error.
    if (notServed(load)) GTEST_SKIP() << "the driver does not add records yet: " << load.err;
    ASSERT_EQ(load.status, 0) << load.err;
    VdlRun clean = runVdl(dir, {"check", "cust"}, kTimeout);
    ASSERT_EQ(clean.status, 0) << clean.out << clean.err;

    const std::string data = dir.file("cust.DAT");
    datafile::DataHeader h = headerOf(data);
    ASSERT_EQ(h.recordCount, 30u);
    // Only the files that the steps below damage are kept; the second key's file is left alone
    // throughout.
    std::vector<uint8_t> original = readBytes(data), key = readBytes(dir.file("cust.K01")),
                         memo = readBytes(dir.file("cust.MEM"));
    auto restore = [&] {
        writeBytes(data, original);
        writeBytes(dir.file("cust.K01"), key);
        writeBytes(dir.file("cust.MEM"), memo);
    };

    std::vector<uint8_t> cut = original;
    // Half a slot is cut off the end, so record 30 is incomplete: the header still counts 30 while
    // 29 whole slots remain.
    cut.resize(cut.size() - h.slotLength / 2);
    writeBytes(data, cut);
    expectDamage("truncated data file", {"cust.DAT", "the header counts 30 records", "29 whole slots"});
    restore();

    patchHeader(data, [](datafile::DataHeader& x) { x.recordCount = 31; });
    expectDamage("record count too high", {"the header counts 31 records"});
    restore();

    // No row was deleted, so any count other than 0 contradicts the slots themselves.
    patchHeader(data, [](datafile::DataHeader& x) { x.deletedCount = 2; });
    expectDamage("deleted count", {"2 deleted records counted, 0 records are marked deleted"});
    restore();

    // All 30 entries sit in the root leaf; dropping the last loses record 30.
    std::vector<uint8_t> k = key;
    // Byte 512 is the first byte of node 1, its entry count. Seeing 30 there confirms that the
    // root holds every entry and that no split has moved some elsewhere.
    ASSERT_EQ(k[512], 30);
    // Lowering the count hides the last entry without touching its bytes or the entry count in the
    // file's header.
    k[512] = 29;
    writeBytes(dir.file("cust.K01"), k);
    expectDamage("key entry removed", {"cust.K01"});
    restore();

    // Record 1's memo chain is one block; make it lead to itself.
    uint32_t first = le::u32(original.data() + h.dataOffset + 1);
    // Zero ends a chain, so there would be no block to patch, and first - 1 below would wrap round
    // to an offset far outside the file.
    ASSERT_NE(first, 0u);
    std::vector<uint8_t> m = memo;
    // Overwrites the block's link with its own number, so following the chain returns to the same
    // block.
    le::put32(m.data() + 6 + (first - 1) * 256, first);
    writeBytes(dir.file("cust.MEM"), m);
    expectDamage("memo chain cycle", {"record 1 memo", "it loops"});
    restore();
}

// A table whose keys cover a real and a packed decimal and leave null
// entries out, with a memo of two blocks: the damage below changes what a
// reading gives while every tree stays in shape.
const char* kAccountSchema = R"({
  "fields": [
    {"name": "ACC:ID", "type": "long"},
    {"name": "ACC:NAME", "type": "string", "length": 8},
    {"name": "ACC:BAL", "type": "decimal", "length": 3, "decimals": 2},
    {"name": "ACC:RATE", "type": "real"}
  ],
  "keys": [
    {"name": "ACC:BYID", "components": ["ACC:ID"]},
    {"name": "ACC:BYNAME", "components": ["ACC:NAME", "ACC:ID"], "unique": false, "case_insensitive": true,
     "nulls_left_out": true},
    {"name": "ACC:BYRATE", "components": ["ACC:RATE", "ACC:BAL"], "unique": false}
  ],
  "memo": {"name": "ACC:NOTES", "size": 300}
})";

// The three rows are chosen for the cases below. Record 1 has a memo of 280 characters, more than
// the 252 bytes a block has left after its link, so it takes two blocks. Record 2 has a blank
// name, which keeps it out of ACC:BYNAME, and a rate of 0.0 whose sign can be flipped.
TEST(VdlCheckReads, DamageThatChangesWhatAReadingGivesIsReported) {
    TempDir dir;
    writeText(dir.file("s.json"), kAccountSchema);
    ASSERT_EQ(runVdl(dir, {"create", "acc", "--schema", "s.json"}).status, 0);
    writeText(dir.file("rows.jsonl"),
              "{\"ACC:ID\": 1, \"ACC:NAME\": \"Ann\", \"ACC:BAL\": \"1.50\", \"ACC:RATE\": 0.5, \"ACC:NOTES\": \"" +
                  std::string(280, 'n') + "\"}\n{\"ACC:ID\": 0}\n{\"ACC:ID\": 3, \"ACC:NAME\": \"Cy\", \"ACC:RATE\": -1, \"ACC:NOTES\": \"short\"}\n");
    VdlRun load = runVdl(dir, {"load", "acc", "rows.jsonl"});
    if (notServed(load)) GTEST_SKIP() << "the driver does not add records yet: " << load.err;
    ASSERT_EQ(load.status, 0) << load.err;
    VdlRun clean = runVdl(dir, {"check", "acc"}, kTimeout);
    ASSERT_EQ(clean.status, 0) << clean.out << clean.err;

    const std::string data = dir.file("acc.DAT");
    const datafile::DataHeader h = headerOf(data);
    ASSERT_EQ(h.recordCount, 3u);
    // Places in the data file: descriptors follow the header (27 bytes per
    // field, then 19 + 6 per component for each key); record fields are
    // ID at 0, NAME at 4, BAL at 12, RATE at 15.
    auto field = [](size_t i) { return 85 + 27 * i; };
    // Start of the third key's descriptor: four fields end at 85 + 4 * 27 = 193, the first key
    // with one component takes 25 bytes and the second with two takes 31, which gives 249.
    const size_t key3 = field(4) + (19 + 6) + (19 + 12);
    // Records are numbered from 1. The 5 skips what precedes the fields in a slot, whose last four
    // bytes are the link to the first memo block.
    auto record = [&](uint32_t n) { return h.dataOffset + (n - 1) * size_t{h.slotLength} + 5; };
    // Replaces one byte of a file. A failed bounds assertion leaves only this lambda, so the case
    // then goes on with the file unchanged.
    auto change = [](const std::string& path, size_t at, uint8_t value) {
        std::vector<uint8_t> b = readBytes(path);
        ASSERT_LT(at, b.size());
        b[at] = value;
        writeBytes(path, b);
    };
    struct Case {
        const char* what;
        std::function<void()> damage;
        const char* expected;
    };
    // Offsets add up from the helpers above. The rate is 8 bytes at 15, so its sign bit is in the
    // byte at 15 + 7 = 22, and 0x80 there turns 0.0 into -0.0: equal as numbers, different as
    // stored. Writing 'Q' at record 2's name makes it non-blank, so ACC:BYNAME now owes it an
    // entry. In the last component case the byte at 249 + 19 + 3 = 271 changes the rate's offset
    // from 15 to 14.
    const Case cases[] = {
        {"lowest live record past the records",
         [&] { patchHeader(data, [](datafile::DataHeader& x) { x.lowestLive = 4; }); }, "lowest live record 4 lies beyond"},
        {"lowest live record above a live one",
         [&] { patchHeader(data, [](datafile::DataHeader& x) { x.lowestLive = 2; }); },
         "lowest live record is 2, but record 1 is live"},
        {"memo chain cut after its first block",
         [&] {
             // The temporary vector lives until the end of the full expression, so the pointer
             // into it is still valid while the link is read.
             uint32_t first = le::u32(readBytes(data).data() + record(1) - 4);
             std::vector<uint8_t> m = readBytes(dir.file("acc.MEM"));
             // A zero link ends the chain at its first block, which leaves the second block
             // allocated but reachable from nowhere.
             le::put32(m.data() + 6 + (first - 1) * 256, 0);
             writeBytes(dir.file("acc.MEM"), m);
         },
         "belong to no record"},
        {"a name changed under its key", [&] { change(data, record(1) + 4, 'B'); },
         "key 2 (ACC:BYNAME) acc.K02 record 1: the entry's key value"},
        {"0.0 turned to -0.0", [&] { change(data, record(2) + 15 + 7, 0x80); },
         "key 3 (ACC:BYRATE) acc.K03 record 2: the entry's key value"},
        {"a record left out as null no longer null", [&] { change(data, record(2) + 4, 'Q'); },
         "key 2 (ACC:BYNAME) acc.K02 header: live record 2 has no entry"},
        {"array count in the header", [&] { patchHeader(data, [](datafile::DataHeader& x) { x.storedArrays = 1; }); },
         "1 arrays counted, but 0 fields are arrays"},
        {"component count in a key file", [&] { change(dir.file("acc.K02"), 30, 3); },
         "header: 3 components where the data file says 2"},
        {"decimal places of a field", [&] { change(data, field(2) + 22, 1); }, "digits before and 1 after the point"},
        {"offset of a key component", [&] { change(data, key3 + 19 + 3, 14); }, "component 1 (type 2, 8 bytes at 14)"},
        {"the table marked locked by no live process",
         [&] { patchHeader(data, [](datafile::DataHeader& x) { x.fileAttributes |= 1; }); },
         "file lock bit set but no live owner"},
    };
    // All five files are read before the first case and written back after each one, so a case may
    // damage any of them and needs no cleanup of its own.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (const char* f : {"acc.DAT", "acc.K01", "acc.K02", "acc.K03", "acc.MEM"}) files.emplace_back(dir.file(f), readBytes(dir.file(f)));
    for (const Case& c : cases) {
        c.damage();
        VdlRun run = runVdl(dir, {"check", "acc"}, kTimeout);
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.expected), std::string::npos) << c.what << ": " << c.expected << "\n" << run.out << run.err;
        for (const auto& [path, bytes] : files) writeBytes(path, bytes);
    }
}

TEST(VdlCheckReads, KeyFilesPairWithKeysByTheirNumbersAroundATemporaryKey) {
    TempDir dir;
    int32_t written = writeProgramTable(dir.file("prg"));
    if (written == VDL_E_NOT_SERVED) GTEST_SKIP() << "the driver does not write records yet";
    ASSERT_EQ(written, 0);
    // Key 1 is the temporary one and has no file, so the numbers on disk begin at 2. Pairing files
    // with keys by position would be off by one here.
    ASSERT_FALSE(std::filesystem::exists(dir.file("prg.K01")));
    VdlRun check = runVdl(dir, {"check", "prg"}, kTimeout);
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    VdlRun info = runVdl(dir, {"info", "prg", "--format", "json"});
    ASSERT_EQ(info.status, 0) << info.err;
    nlohmann::json keys = nlohmann::json::parse(info.out)["keys"];
    ASSERT_EQ(keys.size(), 3u);
    const int entries[] = {6, 5, 6};  // PRG:BYNAME leaves the all-blank record out
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(keys[i]["name"], kProgramKeys[i]);
        // The first key listed is number 2, the last number 4.
        EXPECT_EQ(keys[i]["facts"]["number"], i + 2);
        EXPECT_EQ(keys[i]["facts"]["file"], std::string("prg.") + kProgramKeyFiles[i]);
        EXPECT_EQ(keys[i]["facts"]["entries"], entries[i]);
    }

    // The declaration vdl opens the table with keeps the numbers: loading
    // and reading in key order work, and the table stays sound.
    writeText(dir.file("more.jsonl"), "{\"PRG:ID\": 50, \"PRG:NAME\": \"Aardvark\", \"PRG:NOTES\": \"added by vdl\"}\n");
    VdlRun load = runVdl(dir, {"load", "prg", "more.jsonl"});
    EXPECT_EQ(load.status, 0) << load.err;
    VdlRun byName = runVdl(dir, {"dump", "prg", "--key", "PRG:BYNAME", "--format", "jsonl"});
    ASSERT_EQ(byName.status, 0) << byName.err;
    std::vector<std::string> names;
    std::istringstream lines(byName.out);
    for (std::string line; std::getline(lines, line);) names.push_back(nlohmann::json::parse(line)["PRG:NAME"]);
    // The order ignores case: compared byte by byte, "beta" and "zeta" would come after "Gamma".
    // The table now has seven records, but the blank one has no entry in this key, so six names
    // come out.
    EXPECT_EQ(names, (std::vector<std::string>{"Aardvark", "Alpha", "beta", "Epsilon", "Gamma", "zeta"}));
    VdlRun again = runVdl(dir, {"check", "prg"}, kTimeout);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    // Loading through vdl must not bring the temporary key's file into being.
    EXPECT_FALSE(std::filesystem::exists(dir.file("prg.K01")));

    // A key file that goes missing leaves the others paired by number.
    std::filesystem::remove(dir.file("prg.K03"));
    VdlRun lost = runVdl(dir, {"check", "prg"}, kTimeout);
    EXPECT_EQ(lost.status, 1);
    EXPECT_NE(lost.out.find("key 3 (PRG:BYNAME) prg.K03: the key file is missing"), std::string::npos)
        << lost.out;
    // This key still has its own file, so a complaint about it would mean that the missing K03 had
    // shifted the pairing of the keys after it.
    EXPECT_EQ(lost.out.find("PRG:BYALL"), std::string::npos) << lost.out;
}

}  // namespace
}  // namespace vdl::test
