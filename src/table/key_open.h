// Opening a key's file when an operation first names the key: an index,
// which opening the table leaves closed, and a temporary key, which has no
// file beside the table and gets one of its own for as long as the table
// stays open.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::table {

// 0 at once when the key's file is open. An index opens its file beside the
// data file. A temporary key gets a new, exclusively created temporary file
// (in the temporary directory, readable by this user alone) holding an
// entry for every live record; record writes keep it current from then on
// and closing the table deletes it. Answers 0 or the error; a failure
// leaves the key closed and no temporary file behind.
int32_t openKeyOnUse(Drv_FCB* fcb, Drv_KCB* key);

}  // namespace vdl::table
