// Operations on a table as a whole: emptying it, and removing, copying or
// renaming its files (the data file, the memo file when the table declares
// one, and the file of every key that is not temporary).
#pragma once

#include <cstdint>
#include <string>

#include "vdl/abi.h"

namespace vdl::table {

// FILE_EMPTY, on an open table: no records, an empty memo file, every key
// (and every index that has components) an empty tree. Afterwards no record
// is current.
int32_t emptyTable(Drv_FCB* fcb);

// FILE_REMOVE: deletes the files in that order; the first failure ends it
// (what was deleted stays deleted).
int32_t removeTable(Drv_FCB* fcb);

// FILE_COPY (rename false) and FILE_RENAME (rename true). `target` is a
// directory, which takes every file under its own name, or a table name,
// from which each file's name is formed with that file's extension. The
// data file decides: when it fails nothing else is tried. After it, the
// answer is that of the last memo or key file handled.
int32_t copyOrRenameTable(Drv_FCB* fcb, const std::string& target, bool rename);

}  // namespace vdl::table
