// Packing a table: the live records copied, in their order, into a new data
// file and their memos into a new memo file, the old files replaced, and
// the keys rebuilt (record numbers after the first deleted record change).
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::table {

// FILE_PACK: marks the operation in progress as pack and builds all keys,
// which packs the records first when the file has deleted ones.
int32_t packTable(Drv_FCB* fcb);
// The copy and the replacement of the data and memo files (pack_replace.h
// tells how a crash can never leave them mixed), on a table open for
// writing with others denied writing and outside a transaction (else 5; 37
// when it is closed). A table without deleted records is left as it is. Afterwards the data and
// memo files are open again with the access and sharing they had; the key
// files are closed, and refused by an open (46) until they are rebuilt.
// Answers 0; 36 for a failing read, write or creation of the data file or
// a new file; the memo layer's error; 93 when the progress event asks to
// stop; -1 when the program closed the table during that event (the pack
// is abandoned and the table's blocks are not touched again). Before the
// files are replaced a failure leaves the table as it was; once one file is
// replaced the table is closed and its next open finishes the replacement.
int32_t packRecords(Drv_FCB* fcb);

}  // namespace vdl::table
