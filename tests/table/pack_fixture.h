// Tables for the pack tests: a table with one key and a memo, filled and
// packed through the driver linked into the test (so that the test
// process's fault injection and crash points reach it), and a reading of
// its data and memo files that does not use the driver.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "../datafile/record_tables.h"
#include "datafile/data_header.h"
#include "vdl/program.h"

namespace vdl::test {

// NUMBER (long), NAME (string 20); a unique key on NUMBER; a memo of 600
// bytes. `base` is the data file's name without extension.
FileDecl packDecl(const std::string& base);

// One record as the program wrote it.
struct Row {
    int32_t number = 0;
    std::string name;
    std::string memo;  // without trailing spaces
    friend bool operator==(const Row&, const Row&) = default;
};
void PrintTo(const Row& row, std::ostream* out);

// Record i (from 1) of a sample: memos of none, one and several blocks.
Row sampleRow(int32_t i);

// Creates the table with rows 1..count (sampleRow) and deletes the given
// record numbers; leaves it open (read and write, others denied writing).
// Answers 0 or the first error.
int32_t fillTable(DirectTable& table, int32_t count, const std::set<int32_t>& deleted);

// The rows of a sample of `count` records less the deleted ones, in order.
std::vector<Row> liveSample(int32_t count, const std::set<int32_t>& deleted);

// The table's block (after the first call).
inline Drv_FCB* blockOf(DirectTable& table) { return table.decl().file()->block; }

// The table's files read without the driver: the header and every slot,
// memos followed through the memo file's blocks (a chain that leaves the
// file or loops reads as "<broken>").
struct RawSlot {
    uint8_t status = 0;
    uint32_t link = 0;
    Row row;
};
struct RawTable {
    datafile::DataHeader header;
    std::vector<RawSlot> slots;
    size_t memoFileSize = 0;
    std::vector<Row> live() const;
};
RawTable readRaw(const std::string& base);

// FILE_PACK through the linked-in entry.
inline int32_t packTable(DirectTable& table) { return table.call(FILE_PACK); }

// Files of the directory whose names end with `suffix`.
size_t filesEndingWith(const std::string& dir, const std::string& suffix);

}  // namespace vdl::test
