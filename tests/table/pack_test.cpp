// Packing a table: the live records keep their order and their memos, the
// deleted ones and their memo blocks go; a table without deleted records is
// left alone; progress events come as the settings ask; the keys of a
// packed table are refused until they are rebuilt; a failure before the
// files are replaced leaves the old table, one after it a table the next
// open finishes; a ".T00" beside a table is never taken for one of its
// packs unless the table's data file says so.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "../datafile/table_files.h"
#include "pack_fixture.h"
#include "platform/platform.h"
#include "table/pack_copy.h"
#include "table/pack_replace.h"
#include "table/table_pack.h"
#include "temp_dir.h"
#include "vdl/codes.h"

namespace vdl::test {
namespace {

namespace fs = std::filesystem;

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class PackTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string base = dir.file("cust");
    DirectTable table{packDecl(base)};
};

// Records 1 to 5, 2 and 4 deleted, 3 held: the old 1, 3 and 5 become 1 to
// 3, the held mark does not come along, each memo follows its record into
// the new memo file and the deleted records' blocks are gone.
TEST_F(PackTest, LiveRecordsKeepTheirOrderAndMemos) {
    ASSERT_EQ(fillTable(table, 5, {2, 4}), 0);
    ASSERT_EQ(table.call(FILE_HOLDf), 0);
    ASSERT_EQ(table.call(FILE_GETfl, {3}), 0);
    ASSERT_TRUE(readRaw(base).slots[2].status & 0x40) << "the hold reached the disk";
    const size_t memoBefore = readRaw(base).memoFileSize;

    ASSERT_EQ(packTable(table), 0);
    const RawTable raw = readRaw(base);
    EXPECT_EQ(raw.header.recordCount, 3u);
    EXPECT_EQ(raw.header.deletedCount, 0u);
    EXPECT_EQ(raw.header.firstDeleted, 0u);
    EXPECT_EQ(raw.header.highestLive, 3u);
    EXPECT_EQ(raw.header.lowestLive, 1u);
    EXPECT_EQ(raw.live(), liveSample(5, {2, 4}));
    ASSERT_EQ(raw.slots.size(), 3u);
    for (const RawSlot& s : raw.slots) EXPECT_EQ(s.status & 0x40, 0) << "record " << s.row.number << " still held";
    EXPECT_EQ(fs::file_size(base + ".DAT"), raw.header.dataOffset + 3u * raw.header.slotLength);
    // Memos of 40, 600 and 40 bytes: 1 + 3 + 1 blocks; before, the deleted
    // record 2's 2 blocks lay on the free list.
    EXPECT_EQ(memoBefore, 6u + 7 * 256);
    EXPECT_EQ(raw.memoFileSize, 6u + 5 * 256);
    EXPECT_EQ(filesEndingWith(dir.path(), ".T00") + filesEndingWith(dir.path(), ".M00"), 0u);

    // Through the driver too: record 2 is the old record 3 with its memo.
    ASSERT_EQ(table.call(FILE_GETfl, {2}), 0);
    EXPECT_EQ(table.decl().getInt("PCK:NUMBER"), 3);
    EXPECT_EQ(table.decl().memo(0), sampleRow(3).memo);
}

TEST_F(PackTest, TableWithoutDeletedRecordsIsNotCopied) {
    ASSERT_EQ(fillTable(table, 4, {}), 0);
    ASSERT_EQ(table.call(FILE_FLUSH), 0);
    const std::vector<uint8_t> data = readFile(base + ".DAT");
    const std::vector<uint8_t> memo = readFile(base + ".MEM");
    const ino_t inode = inodeOf(base + ".DAT");
    ASSERT_EQ(packTable(table), 0);
    EXPECT_EQ(readFile(base + ".DAT"), data);
    EXPECT_EQ(readFile(base + ".MEM"), memo);
    EXPECT_EQ(inodeOf(base + ".DAT"), inode) << "the data file was replaced";
}

// What the program answers to the progress events, and what the pack then
// does. The pack runs as a deferred run would (0x4000 set), progress
// setting 1: an event after every 128 copied records.
struct ProgressCase {
    const char* name;
    int32_t answer;     // what the event handler answers
    bool closeTable;    // the handler closes the table
    size_t events;      // events seen
    int32_t result;     // the pack's answer; -1: abandoned
};

struct ProgressLog {
    DirectTable* table = nullptr;
    const ProgressCase* c = nullptr;
    std::vector<uint16_t> percents;
};

int32_t onEvent(uint32_t event, int32_t, void* context) {
    auto* log = static_cast<ProgressLog*>(context);
    EXPECT_EQ(event, 0xA240u);
    const uint16_t percent = blockOf(*log->table)->progressPercent;
    log->percents.push_back(percent);
    if (log->c->closeTable) log->table->call(FILE_CLOSE);
    return log->c->answer;
}

TEST_F(PackTest, ProgressEventsComeEvery128RecordsAndCanStopThePack) {
    // 300 records, every tenth deleted: 270 to copy. The 128th lies in slot
    // 142 (index 141), the 256th in slot 284 (index 283).
    std::set<int32_t> deleted;
    for (int32_t i = 10; i <= 300; i += 10) deleted.insert(i);
    const ProgressCase cases[] = {
        {"events only", 0, false, 2, 0},
        {"cancelled", 1, false, 1, VDL_E_CANCELLED},
        {"table closed", 0, true, 1, -1},
    };
    EXPECT_EQ(table::pack::progressMask(1), 127);
    EXPECT_EQ(table::pack::progressMask(3), 639);
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir here;
        DirectTable t{packDecl(here.file("cust"))};
        ASSERT_EQ(fillTable(t, 300, deleted), 0);
        ASSERT_EQ(t.call(FILE_FLUSH), 0);
        const std::vector<uint8_t> data = readFile(here.file("cust.DAT"));
        Drv_FCB* fcb = blockOf(t);
        fcb->progressInterval = 1;
        fcb->stateFlags |= VDL_SF_DEFERRED_RUN;
        ProgressLog log{&t, &c, {}};
        Vdl$SetEventCallback(&onEvent, &log);
        const int32_t result = table::packRecords(fcb);
        Vdl$SetEventCallback(nullptr, nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(log.percents.size(), c.events);
        if (!log.percents.empty()) {
            EXPECT_EQ(log.percents[0], 141 / 3 + 1);
        }
        if (log.percents.size() > 1) {
            EXPECT_EQ(log.percents[1], 283 / 3 + 1);
        }
        if (c.result != 0) {
            EXPECT_EQ(readFile(here.file("cust.DAT")), data) << "the old data file changed";
        }
        EXPECT_EQ(filesEndingWith(here.path(), ".T00") + filesEndingWith(here.path(), ".M00"), 0u);
        if (blockOf(t) != nullptr) blockOf(t)->stateFlags &= ~VDL_SF_DEFERRED_RUN;
    }
}

// After the records are packed and before the keys are rebuilt, the key
// files still hold the old record numbers: the open refuses them, also when
// told to pass over wrong entry counts, and a rebuild mends them.
TEST_F(PackTest, KeysOfAPackedTableAreRefusedUntilRebuilt) {
    ASSERT_EQ(fillTable(table, 5, {2, 4}), 0);
    ASSERT_EQ(table::packRecords(blockOf(table)), 0);
    ASSERT_EQ(table.call(FILE_CLOSE), 0);
    EXPECT_EQ(table.call(FILE_OPEN, {0x22}), VDL_E_BAD_KEY);
    blockOf(table)->fileFlags |= VDL_FF_SKIP_KEY_COUNT;
    EXPECT_EQ(table.call(FILE_OPEN, {0x22}), VDL_E_BAD_KEY);
    blockOf(table)->fileFlags &= ~VDL_FF_SKIP_KEY_COUNT;

    ASSERT_EQ(table.call(FILE_BUILD), 0);
    ASSERT_EQ(table.call(FILE_OPEN, {0x22}), 0);
    for (const Row& row : liveSample(5, {2, 4})) {
        table.decl().setInt("PCK:NUMBER", row.number);
        ASSERT_EQ(table.call(FILE_GETk, {reinterpret_cast<intptr_t>(table.decl().key(0))}), 0) << row.number;
        EXPECT_EQ(table.decl().memo(0), row.memo);
    }
}

// A failing write at any point leaves the old table whole: it opens, its
// keys find its records, and no new file stays behind.
TEST_F(PackTest, EveryFailingWriteLeavesTheOldTable) {
    bool fired = true;
    for (uint32_t n = 1; fired; ++n) {
        SCOPED_TRACE(n);
        TempDir here;
        const std::string name = here.file("cust");
        DirectTable t{packDecl(name)};
        ASSERT_EQ(fillTable(t, 5, {2, 4}), 0);
        ASSERT_EQ(t.call(FILE_FLUSH), 0);
        platform::fault::failWrite(n);
        const int32_t result = table::packRecords(blockOf(t));
        fired = platform::fault::writesSeen() >= n;
        platform::fault::clear();
        ASSERT_EQ(t.call(FILE_CLOSE), 0);
        if (!fired) {
            EXPECT_EQ(result, 0);
            break;
        }
        EXPECT_NE(result, 0);
        EXPECT_EQ(readRaw(name).header.recordCount, 5u);
        EXPECT_EQ(filesEndingWith(here.path(), ".T00") + filesEndingWith(here.path(), ".M00"), 0u);
        ASSERT_EQ(t.call(FILE_OPEN, {0x22}), 0);
        for (const Row& row : liveSample(5, {2, 4})) {
            t.decl().setInt("PCK:NUMBER", row.number);
            ASSERT_EQ(t.call(FILE_GETk, {reinterpret_cast<intptr_t>(t.decl().key(0))}), 0) << row.number;
            EXPECT_EQ(t.decl().getString("PCK:NAME"), row.name);
        }
    }
}

// A ".T00" next to a table whose data file carries no pack mark is left
// over from a pack that never committed (or comes from somewhere else): the
// open never installs it, and the next pack makes its own. A mark whose
// ".T00" is not the one it names is refused and nothing is changed.
TEST_F(PackTest, LeftoverNewDataFileIsNeverTakenForAPack) {
    ASSERT_EQ(fillTable(table, 5, {2, 4}), 0);
    ASSERT_EQ(table.call(FILE_CLOSE), 0);
    // A whole packed data file of the same table, without its memo file:
    // what a pack leaves between its two renames, were leftovers the sign.
    {
        TempDir other;
        DirectTable t{packDecl(other.file("cust"))};
        ASSERT_EQ(fillTable(t, 5, {2, 4}), 0);
        ASSERT_EQ(table::packRecords(blockOf(t)), 0);
        ASSERT_EQ(t.call(FILE_CLOSE), 0);
        fs::copy_file(other.file("cust.DAT"), base + ".T00");
    }
    const std::vector<uint8_t> data = readFile(base + ".DAT");
    ASSERT_EQ(table.call(FILE_OPEN, {0x22}), 0);
    EXPECT_EQ(readFile(base + ".DAT"), data);
    ASSERT_EQ(packTable(table), 0);
    EXPECT_EQ(readRaw(base).live(), liveSample(5, {2, 4}));
    ASSERT_EQ(table.call(FILE_CLOSE), 0);

    // A mark naming another ".T00" than the one there.
    ASSERT_EQ(fillTable(table, 5, {2, 4}), 0);
    ASSERT_EQ(table.call(FILE_CLOSE), 0);
    fs::copy_file(base + ".DAT", base + ".T00", fs::copy_options::overwrite_existing);
    patch(base + ".DAT", 69, {0x50, 0x01, 1, 2, 3, 4});
    const std::vector<uint8_t> marked = readFile(base + ".DAT");
    EXPECT_EQ(table.call(FILE_OPEN, {0x22}), VDL_E_BAD_HEADER);
    EXPECT_EQ(readFile(base + ".DAT"), marked);
    EXPECT_TRUE(exists(base + ".T00"));
}

// A data file that carries the pack mark, with the new files beside it, is
// what a pack leaves that stopped after it committed: the next open puts
// the new files in place, but not while another open holds the data file
// (a pack that still runs does), which answers 13.
TEST_F(PackTest, AHalfDonePackIsFinishedByTheNextOpenOnceNoOneHoldsTheFile) {
    ASSERT_EQ(fillTable(table, 5, {2, 4}), 0);
    ASSERT_EQ(table.call(FILE_CLOSE), 0);
    {
        TempDir other;  // the same table, packed: the new files of this one
        DirectTable t{packDecl(other.file("cust"))};
        ASSERT_EQ(fillTable(t, 5, {2, 4}), 0);
        ASSERT_EQ(table::packRecords(blockOf(t)), 0);
        ASSERT_EQ(t.call(FILE_CLOSE), 0);
        fs::copy_file(other.file("cust.DAT"), base + ".T00");
        fs::copy_file(other.file("cust.MEM"), base + ".M00");
    }
    // As the pack leaves them: the key file refused, then the mark naming
    // the new data file's header.
    patch(base + ".K01", 4, {0xFF, 0xFF, 0xFF, 0xFF});
    const uint32_t sum = table::pack::headerSum(readFile(base + ".T00").data());
    patch(base + ".DAT", 69,
          {0x50, 0x01, static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum >> 16),
           static_cast<uint8_t>(sum >> 24)});

    int crt = 0;
    const int holder = platform::openShared(base + ".DAT", platform::kOpenReadWrite, platform::kDenyWrite, &crt);
    ASSERT_GE(holder, 0);
    EXPECT_EQ(table.call(FILE_OPEN, {0x40}), platform::kEACCES);
    EXPECT_TRUE(exists(base + ".T00") && exists(base + ".M00")) << "replaced under a running pack";
    platform::closeHandle(holder);

    EXPECT_EQ(table.call(FILE_OPEN, {0x22}), VDL_E_BAD_KEY);
    EXPECT_FALSE(exists(base + ".T00") || exists(base + ".M00"));
    const RawTable raw = readRaw(base);
    EXPECT_EQ(raw.header.recordCount, 3u);
    EXPECT_EQ(raw.live(), liveSample(5, {2, 4}));
    ASSERT_EQ(table.call(FILE_BUILD), 0);
    ASSERT_EQ(table.call(FILE_OPEN, {0x22}), 0);
    ASSERT_EQ(table.call(FILE_GETfl, {2}), 0);
    EXPECT_EQ(table.decl().memo(0), sampleRow(3).memo);
}

// A rename that fails once the memo file is replaced leaves the table
// half replaced: it is closed, and what the close writes into the old data
// file's header (here the counts of an append in stream mode, written only
// at the close) keeps the mark, so the next open finishes the pack.
struct ReplaceStop {
    std::string newData, aside;
    int replaces = 0;
};

void stopSecondReplace(platform::fault::Step step, void* context) {
    auto* stop = static_cast<ReplaceStop*>(context);
    if (step == platform::fault::Step::Replace && ++stop->replaces == 2) fs::rename(stop->newData, stop->aside);
}

TEST_F(PackTest, HalfReplacedTableKeepsItsMarkThroughTheClose) {
    ASSERT_EQ(fillTable(table, 5, {2, 4}), 0);
    ASSERT_EQ(table.call(FILE_STREAM), 0);
    const Row appended = sampleRow(6);
    table.decl().setInt("PCK:NUMBER", appended.number);
    table.decl().setString("PCK:NAME", appended.name);
    table.decl().setMemo(0, appended.memo);
    ASSERT_EQ(table.call(FILE_APPEND), 0);
    ASSERT_TRUE(blockOf(table)->fileFlags & VDL_FF_HEADER_DIRTY) << "the header waits for the close";
    ReplaceStop stop{base + ".T00", base + ".aside", 0};
    platform::fault::setStepHook(&stopSecondReplace, &stop);
    EXPECT_EQ(table::packRecords(blockOf(table)), VDL_E_BAD_HEADER);
    platform::fault::setStepHook(nullptr, nullptr);
    const int32_t dataHandle = blockOf(table)->dataHandle;  // a copy: the block is packed
    EXPECT_LT(dataHandle, 0) << "the table went on with its old data file";
    fs::rename(base + ".aside", base + ".T00");
    ASSERT_EQ(table.call(FILE_CLOSE), 0);

    EXPECT_EQ(table.call(FILE_OPEN, {0x22}), VDL_E_BAD_KEY);
    EXPECT_EQ(readRaw(base).live(), liveSample(6, {2, 4}));
    ASSERT_EQ(table.call(FILE_BUILD), 0);
    ASSERT_EQ(table.call(FILE_OPEN, {0x22}), 0);
    ASSERT_EQ(table.call(FILE_GETfl, {2}), 0);
    EXPECT_EQ(table.decl().memo(0), sampleRow(3).memo);
}

// Records and memos go over in the form they are stored in: scrambled
// with the owner's word, OEM text not translated there and back (which
// would turn characters without a counterpart into '?'); and a table whose
// files were found without regard to case keeps their names.
struct VariantCase {
    const char* name;
    bool owner;
    bool oem;
    bool lowerCaseNames;
};

std::vector<Row> readLive(DirectTable& t, const std::vector<int32_t>& numbers) {
    std::vector<Row> rows;
    for (int32_t n : numbers) {
        EXPECT_EQ(t.call(FILE_GETfl, {n}), 0) << n;
        rows.push_back(Row{static_cast<int32_t>(t.decl().getInt("PCK:NUMBER")), t.decl().getString("PCK:NAME"),
                           t.decl().memo(0)});
    }
    return rows;
}

TEST(PackVariants, StoredFormsAndNamesSurviveThePack) {
    const VariantCase cases[] = {
        {"scrambled", true, false, false},
        {"OEM text", false, true, false},
        {"lower-case names", false, false, true},
    };
    for (const VariantCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string base = dir.file("cust");
        FileDecl decl = packDecl(base);
        if (c.owner) {
            decl.owner = "SECRET";
            decl.attributes |= VDL_FO_ENCRYPTED;
        }
        if (c.oem) decl.attributes |= VDL_FO_OEM;
        {
            DirectTable t{decl};
            ASSERT_EQ(fillTable(t, 6, {2, 4}), 0);
            ASSERT_EQ(t.call(FILE_CLOSE), 0);
        }
        std::string stored;  // box-drawing characters of the OEM set, put into record 1's memo
        if (c.oem) {
            const RawTable raw = readRaw(base);
            const size_t at = 6 + size_t{raw.slots[0].link - 1} * 256 + 4;
            for (uint8_t b = 0xB0; b < 0xD8; ++b) stored.push_back(static_cast<char>(b));
            std::vector<uint8_t> memo = readFile(base + ".MEM");
            std::copy(stored.begin(), stored.end(), memo.begin() + static_cast<ptrdiff_t>(at));
            std::ofstream(base + ".MEM", std::ios::binary).write(reinterpret_cast<const char*>(memo.data()),
                                                                  static_cast<std::streamsize>(memo.size()));
        }
        if (c.lowerCaseNames) {
            for (const char* ext : {"DAT", "MEM", "K01"}) {
                std::string lower = ext;
                for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                fs::rename(base + "." + ext, base + "." + lower);
            }
        }
        DirectTable t{decl};
        ASSERT_EQ(t.call(FILE_OPEN, {0x22}), 0);
        const std::vector<Row> before = readLive(t, {1, 3, 5, 6});
        ASSERT_EQ(t.call(FILE_PACK), 0);
        EXPECT_EQ(readLive(t, {1, 2, 3, 4}), before);
        ASSERT_EQ(t.call(FILE_CLOSE), 0);
        if (c.oem) {
            EXPECT_EQ(readRaw(base).slots[0].row.memo.substr(0, stored.size()), stored);
        }
        if (c.lowerCaseNames) {
            for (const char* name : {"cust.dat", "cust.mem"}) EXPECT_TRUE(exists(dir.file(name))) << name;
#ifndef _WIN32  // one name there, whatever its case
            for (const char* name : {"cust.DAT", "cust.MEM"}) EXPECT_FALSE(exists(dir.file(name))) << name;
#endif
        }
        ASSERT_EQ(t.call(FILE_OPEN, {0x22}), 0);
        EXPECT_EQ(readLive(t, {1, 2, 3, 4}), before);
    }
}

// Random tables: records added, some changed (memos longer, shorter or
// gone, which leaves blocks on the free list), some deleted. A pack leaves
// exactly the live records in their order with their memos, a memo file of
// just the blocks those memos need, and keys that find every record.
TEST(PackModel, RandomTablesPackToTheirLiveRecords) {
    for (uint32_t seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
        TempDir dir;
        DirectTable t{packDecl(dir.file("cust"))};
        ASSERT_EQ(t.call(FILE_CREATE), 0);
        ASSERT_EQ(t.call(FILE_OPEN, {0x22}), 0);
        ASSERT_EQ(t.call(FILE_STREAM), 0);
        auto memoOf = [&](int32_t number) {
            const size_t length = below(4) == 0 ? 0 : below(600) + 1;
            std::string memo = "m" + std::to_string(number) + "-" + std::to_string(below(1000)) + ":";
            memo.resize(std::max(length, memo.size()), static_cast<char>('a' + below(26)));
            return length == 0 ? std::string() : memo;
        };
        std::map<uint32_t, Row> model;  // by record number
        const uint32_t records = 1 + below(60);
        for (uint32_t n = 1; n <= records; ++n) {
            const Row row{static_cast<int32_t>(1000 - n), "name " + std::to_string(n), memoOf(static_cast<int32_t>(n))};
            t.decl().setInt("PCK:NUMBER", row.number);
            t.decl().setString("PCK:NAME", row.name);
            t.decl().setMemo(0, row.memo);
            ASSERT_EQ(t.call(FILE_ADD), 0);
            model[n] = row;
        }
        for (uint32_t changes = below(records); changes > 0; --changes) {
            const uint32_t n = 1 + below(records);
            if (!model.count(n)) continue;
            ASSERT_EQ(t.call(FILE_GETfl, {n}), 0);
            if (below(3) == 0) {
                ASSERT_EQ(t.call(FILE_DELETE), 0);
                model.erase(n);
            } else {
                model[n].memo = memoOf(model[n].number);
                t.decl().setMemo(0, model[n].memo);
                ASSERT_EQ(t.call(FILE_PUT), 0);
            }
        }
        ASSERT_EQ(t.call(FILE_FLUSH), 0);
        ASSERT_EQ(t.call(FILE_PACK), 0);
        ASSERT_EQ(t.call(FILE_CLOSE), 0);

        std::vector<Row> live;
        size_t blocks = 0;
        for (const auto& [n, row] : model) {
            live.push_back(row);
            blocks += (row.memo.size() + 251) / 252;
        }
        const RawTable raw = readRaw(dir.file("cust"));
        const bool packed = model.size() != records;  // else nothing was deleted and nothing copied
        EXPECT_EQ(raw.live(), live);
        if (packed) {
            EXPECT_EQ(raw.header.recordCount, live.size());
            EXPECT_EQ(raw.memoFileSize, 6 + 256 * blocks);
        }
        ASSERT_EQ(t.call(FILE_OPEN, {0x22}), 0);
        for (const Row& row : live) {
            t.decl().setInt("PCK:NUMBER", row.number);
            ASSERT_EQ(t.call(FILE_GETk, {reinterpret_cast<intptr_t>(t.decl().key(0))}), 0) << row.number;
            EXPECT_EQ(t.decl().memo(0), row.memo);
        }
    }
}

}  // namespace
}  // namespace vdl::test
