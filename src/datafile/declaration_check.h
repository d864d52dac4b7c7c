// At open: does the file on disk hold the table the program declares?
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::datafile {

// Compares the declaration with headerCopy and the stored key descriptors.
// A key descriptor that disagrees with its key is marked stale in the key
// block (no error). Each failing check is traced and reported to the
// runtime's declaration-error routines; the answer is the last report's
// code, or a read error of the key descriptors, or 0.
int32_t checkDeclaration(Drv_FCB* fcb);

}  // namespace vdl::datafile
