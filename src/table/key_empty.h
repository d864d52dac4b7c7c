// Making a key file empty: the header kept or taken from the key's
// declaration, every count reset, an empty root leaf, the file cut to two
// blocks and flushed, and the key's descriptor in the data file rewritten.
// Emptying a table, rebuilding a key and a new temporary key all start so.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::table {

// The key's file must be open. Answers 0 or the error (a C library error
// number below 19, else 5).
int32_t makeKeyFileEmpty(Drv_FCB* fcb, uint32_t keyIndex);

}  // namespace vdl::table
