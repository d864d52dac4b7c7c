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
// The copy and the replacement of the data and memo files; leaves the
// table open again (read and write, others denied writing).
int32_t packRecords(Drv_FCB* fcb);

}  // namespace vdl::table
