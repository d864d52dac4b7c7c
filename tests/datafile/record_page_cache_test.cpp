// Keyed gets and steps in key order on a table no other process writes read
// their records through a cache of pages, forgotten at every write. Two
// tables are given the same random mix of gets, key-order runs, adds, puts
// and deletes, one reading through the cache and one reading every record
// afresh: every answer and every record buffer must be the same, also when
// a record is read back right after it was changed. A cache of very few
// lines makes the pages of the table push each other out.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "datafile/slot_window.h"
#include "driver/entry.h"
#include "record_tables.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::test {
namespace {

constexpr int kRecords = 6000;  // about 40 pages of slots, half of them deleted later
constexpr size_t kFewLines = 5;

FileDecl keyedDecl(const std::string& path) {
    FileDecl fileDecl = recordTableDecl(path);
    fileDecl.keys = {{"NUMKEY", "REC:BYNUMBER", 0, {1}}, {"NAMEKEY", "REC:BYNAME", VDL_KEY_DUPLICATES, {2}}};
    return fileDecl;
}

// One table and the cache setting its calls run with.
struct Side {
    DirectTable table;
    bool cached;
    size_t lines;  // of the cache, when one is made

    int32_t call(uint32_t code, VdlKeyDecl* key = nullptr) {
        const bool previous = datafile::records::setPageCache(cached, lines);
        VdlSlot slots[8] = {};
        if (key != nullptr) slots[0] = reinterpret_cast<VdlSlot>(key);
        Vdl$clearerror();
        driver::entry(code, table.decl().file(), slots);
        const int32_t error = Vdl$ERRORCODE();
        datafile::records::setPageCache(previous);
        return error;
    }
    int32_t open(intptr_t mode) {
        VdlSlot slots[8] = {static_cast<VdlSlot>(mode)};
        Vdl$clearerror();
        driver::entry(FILE_OPEN, table.decl().file(), slots);
        return Vdl$ERRORCODE();
    }
    Declaration& decl() { return table.decl(); }
    std::vector<uint8_t> record() {
        return {decl().record(), decl().record() + decl().recordLength()};
    }
};

std::string nameFor(std::mt19937& random) { return "NAME" + std::to_string(random() % 400); }

TEST(RecordPageCache, SameAnswersAsReadingEveryRecordAfresh) {
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempDir dir;
        // Odd seeds: a cache of a few lines, where pages push each other
        // out; even seeds: one that holds every page.
        const size_t lines = seed % 2 != 0 ? kFewLines : 0;
        Side sides[2] = {{DirectTable(keyedDecl(dir.file("cached"))), true, lines},
                         {DirectTable(keyedDecl(dir.file("plain"))), false, lines}};
        std::mt19937 random(seed);
        int64_t numbers = 0;
        for (Side& side : sides) {
            ASSERT_EQ(side.call(FILE_CREATE), 0);
            ASSERT_EQ(side.open(0x12), 0);  // others denied: the cache is in use
            ASSERT_EQ(side.call(FILE_STREAM), 0);
        }
        for (int i = 0; i < kRecords; ++i) {
            const std::string name = nameFor(random);
            for (Side& side : sides) {
                side.decl().setInt("REC:NUMBER", numbers + 1);
                side.decl().setString("REC:NAME", name);
                ASSERT_EQ(side.call(FILE_ADD), 0);
            }
            ++numbers;
        }
        // Half the records deleted, so that steps pass over empty slots.
        for (int64_t n = 2; n <= numbers; n += 2) {
            for (Side& side : sides) {
                side.decl().setInt("REC:NUMBER", n);
                ASSERT_EQ(side.call(FILE_GETk, side.decl().key(0)), 0);
                ASSERT_EQ(side.call(FILE_DELETE), 0);
            }
        }
        for (Side& side : sides) {
            ASSERT_EQ(side.call(FILE_CLOSE), 0);
            ASSERT_EQ(side.open(0x12), 0);
            ASSERT_EQ(side.call(FILE_STREAM), 0);  // no sync per write
        }

        for (int step = 0; step < 1500; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const uint32_t pick = random() % 100;
            // Each side is given the same change of its record buffer first.
            const std::string name = nameFor(random);
            const int64_t number = 1 + static_cast<int64_t>(random() % static_cast<uint32_t>(numbers + 10));
            const uint32_t run = 1 + random() % 40;
            int32_t errors[2] = {};
            std::vector<uint8_t> records[2];
            for (int s = 0; s < 2; ++s) {
                Side& side = sides[s];
                int32_t& error = errors[s];
                if (pick < 40) {  // keyed get, some numbers absent
                    side.decl().setInt("REC:NUMBER", number);
                    error = side.call(FILE_GETk, side.decl().key(0));
                } else if (pick < 60) {  // a run in name order from a name
                    side.decl().setString("REC:NAME", name);
                    error = side.call(FILE_SETk, side.decl().key(1));
                    for (uint32_t i = 0; i < run && error == 0; ++i) error = side.call(pick < 52 ? FILE_NEXT : FILE_PREV);
                } else if (pick < 75) {  // a few more steps where the sequence stands
                    for (uint32_t i = 0; i < run % 8 && error == 0; ++i) error = side.call(pick < 68 ? FILE_NEXT : FILE_PREV);
                } else if (pick < 85) {  // the current record changed, then read back both ways
                    side.decl().setString("REC:NAME", name);
                    error = side.call(FILE_PUT);
                    if (error == 0) error = side.call(FILE_GETk, side.decl().key(0));
                    if (error == 0) error = side.call(FILE_SETk, side.decl().key(1));
                    for (uint32_t i = 0; i < run % 4 && error == 0; ++i) error = side.call(FILE_NEXT);
                } else if (pick < 92) {
                    error = side.call(FILE_DELETE);
                } else {
                    side.decl().setInt("REC:NUMBER", numbers + 1);
                    side.decl().setString("REC:NAME", name);
                    error = side.call(FILE_ADD);
                }
                records[s] = side.record();
            }
            ASSERT_EQ(errors[0], errors[1]);
            ASSERT_EQ(records[0], records[1]);
            if (pick >= 92 && errors[0] == 0) ++numbers;
        }
        for (Side& side : sides) ASSERT_EQ(side.call(FILE_CLOSE), 0);
    }
}

}  // namespace
}  // namespace vdl::test
