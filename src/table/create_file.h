// Making a new, empty table from the program's declaration: the data file
// with its header and descriptor tables, an empty key file for every key
// that is not temporary and, when the table has a memo, an empty memo file.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::datafile {

// Every file is written complete under a fresh temporary name beside its
// final one and renamed into place only when all of them are written, so a
// create that fails leaves the old files (or none) as they were. Files of
// the same names are replaced. Answers 0, 75 when the declaration does not
// fit the format, 45 for a name that cannot be formed, else the file error.
// The table is left closed.
int32_t createTable(Drv_FCB* fcb);

}  // namespace vdl::datafile
