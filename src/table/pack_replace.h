// How a pack puts its new files in the place of the old ones without a
// moment at which a crash leaves a table that reads wrong.
//
// The pack writes the new data file (".T00") and memo file (".M00") whole
// and flushes them; the old files are not touched meanwhile. Then:
//
//   1. every key file (not the indexes, which a pack leaves with their old
//      record numbers anyway) gets an entry count that no key file can
//      hold, flushed: from here until the keys are rebuilt, an open of the
//      table answers 46 instead of reading keys that name old record
//      numbers;
//   2. the old data file's header gets the pack mark, flushed: the point
//      from which the pack is carried through, by the pack itself or by
//      the next open;
//   3. the new memo file replaces the memo file (one atomic rename), the
//      directory is synced;
//   4. the new data file replaces the data file, the directory is synced.
//      The new data file never carries the mark.
//
// So a table whose data file carries the mark has its new files complete
// beside it: the open of the data file (open_file.cpp) finishes steps 3
// and 4 and opens the new files. A ".T00" or ".M00" beside a data file
// without the mark is left over from a pack that stopped before step 2 and
// is never used; the next pack removes it.
//
// The mark lies in the 6 reserved header bytes (zero in every other data
// file):
//   off width meaning
//    69   1   0x50 ('P')
//    70   1   bit 0x01: the memo file is replaced too; other bits zero
//    71   4   checksum (FNV-1a, 32 bits) of the new data file's 85 header
//             bytes as stored: a ".T00" that is not the one this pack
//             wrote is refused, never installed
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "datafile/data_header.h"
#include "vdl/abi.h"

namespace vdl::table::pack {

struct PackMark {
    bool memoToo = false;
    uint32_t newHeaderSum = 0;
};

std::optional<PackMark> readMark(const datafile::DataHeader& header);
void setMark(datafile::DataHeader& header, const PackMark& mark);
// FNV-1a over the 85 header bytes as they lie on disk.
uint32_t headerSum(const uint8_t* stored);

// The files of a pack, all named from the data file's name as it lies on
// disk (a table found by a case-insensitive match keeps its names).
struct PackNames {
    std::string data;     // the data file
    std::string memo;     // the memo file; empty when the memo is not replaced
    std::string newData;  // the data file's name with ".T00"
    std::string newMemo;  // with ".M00"
};
// 0, or the name check's error (45).
int32_t packNames(const Drv_FCB* fcb, bool withMemo, PackNames* names);

// A key file's header as it was before the pack invalidated it.
struct SavedKeyHeader {
    int handle = -1;   // the key's handle while the table holds it open
    std::string name;  // else the file's name
    std::vector<uint8_t> bytes;
};
// Step 1 for every key that is neither temporary nor an index: through
// its open handle, or opened by name when closed (a key file that does not
// exist is left alone). 0 or the first error; *saved gets what to put back.
int32_t invalidateKeyFiles(Drv_FCB* fcb, std::vector<SavedKeyHeader>* saved);
// Puts the saved headers back (a pack that stops before step 2).
void restoreKeyFiles(const std::vector<SavedKeyHeader>& saved);

// Steps 3 and 4. *replacedAny tells whether a rename happened, after which
// the old files cannot come back. 0 or the failing step's C library error.
int replaceTableFiles(const PackNames& names, bool memoToo, bool* replacedAny);

// For the open: the header copy carries the mark.
bool interruptedPack(const Drv_FCB* fcb);
// Finishes the pack whose mark the closed table's data file carries:
// 13 while another open holds the data file (a pack may be running), 36
// when the new data file is missing or not the one the mark names (then
// nothing is changed), the error of a failing rename, else 0.
int32_t finishInterruptedPack(Drv_FCB* fcb);

}  // namespace vdl::table::pack
