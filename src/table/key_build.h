// Rebuilding keys and indexes from the data file: FILE_BUILD (every key
// that is not an index), FILE_BUILDKEY (one key or index) and
// FILE_BUILDINDEX (an index from a component list given at run time).
//
// A key's build reads every record, sorts the entries of the live ones
// (key_sort.h), writes a completely filled tree bottom-up (key_tree_build.h)
// into a new file beside the key file, flushes it and only then puts it in
// the key file's place, so a build that fails part-way leaves the old key
// file as it was. Duplicate values of a unique key are listed in the
// report beside the data file (build_report.h); the tree still takes every
// entry. The new file's geometry comes from the key's declaration, never
// from the old file, so damaged or missing key files never stop a build.
//
// A closed table is opened for the build (the data file alone, read and
// write, others denied writing; for a pack the memo file too) and closed
// again at its end. A table open for reading only answers 5. When the
// build runs deferred it raises progress events and a completion event
// (build_events.h); the program closing the file during a progress event
// abandons the build: every temporary file goes, and the answer is -1.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::table {

// Every key that is not an index, in declaration order. While FILE_PACK
// runs (currentOp), a file with deleted records is packed first
// (packRecords) and the build stops when that fails. A key build that ends
// with 40 does not stop the others; any other failure does. Answers 0, 93
// when cancelled through a progress or the completion event, -1 when
// abandoned, or the error of opening the table or of the pack: the keys'
// own results are in the report, not in the answer.
int32_t buildAllKeys(Drv_FCB* fcb);
// One key or index as it is declared: the same answers (without the
// header rewrite at the end). 81 for a key of another file.
int32_t buildKey(Drv_FCB* fcb, Drv_KCB* key);
// The same as buildKey, answering the key build's own result instead: 40
// when duplicates were reported, or the error that stopped it.
int32_t buildKeyFile(Drv_FCB* fcb, Drv_KCB* key);
// An index on the fields of `components`: the index's file and components
// go first, then the list is parsed (76 for an empty list or an unknown
// field, 8 for none at all, 88 for a key of 245 bytes or more) and the
// index built. Answers the build's own result: 0, 40, 93, -1 or its error.
// A key that is not an index answers 80.
int32_t buildIndex(Drv_FCB* fcb, Drv_KCB* key, const char* components);

}  // namespace vdl::table
