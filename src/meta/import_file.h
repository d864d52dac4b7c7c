// Reading a data file's structure back into a file's control blocks: the
// header and the descriptor tables become the block's record length,
// fields, keys and memo, which the tools then read through the properties.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::meta {

// Imports the structure of the data file the block names into the block.
// The caller has checked that the file is not open. When the block names no
// file, or the named file cannot be used (missing, or its owner does not
// match), the user picks one in the select-file window. Answers 0 (also when
// the user cancels the window), or an error: 36 for a header or descriptor
// table that is damaged, or for a chosen file whose owner does not match.
int32_t importFile(Drv_FCB* fcb);

}  // namespace vdl::meta
