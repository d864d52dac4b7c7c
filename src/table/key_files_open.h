// Opening the key files of a table beside its data file and checking that
// each one belongs to its declared key.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::datafile {

// Opens every key file that is neither temporary nor an index, with the
// data file's open and share flags, and checks its header against the key
// and the data file's live record count. Rewrites a stale key descriptor
// when the file is open for writing. Stops at the first failure: 46 for a
// missing key file or one that does not match, else the error met.
int32_t openKeyFiles(Drv_FCB* fcb);

// Opens the file of one key that is not temporary (an index on its first
// use) and checks it the same way; the entry count of an index is not
// compared. 0 at once when it is open already. A file that fails the checks
// is closed again.
int32_t openKeyFile(Drv_FCB* fcb, Drv_KCB& key, uint32_t keyIndex);

// Writes key keyIndex's descriptor into the data file. 0 for a temporary key.
int32_t writeKeyDescriptor(Drv_FCB* fcb, uint32_t keyIndex);

}  // namespace vdl::datafile
