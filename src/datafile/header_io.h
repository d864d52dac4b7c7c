// Reading and writing the data file's header (headerCopy) of an open file.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::datafile {

bool fileHasOwner(const Drv_FCB& fcb);

// Reads the 85 header bytes into headerCopy and checks them: 0, or 36 when
// the read fails or comes up short, the signature is wrong or an owner
// file's checksum does not match.
int32_t readHeader(Drv_FCB* fcb);

// Writes headerCopy back (through the journalling write), first stamping
// it with the runtime's clock and date when `stamp` is set. A file opened
// for reading only writes nothing. On success the "header must be
// rewritten" mark is cleared. Answers the write's result.
int32_t writeHeader(Drv_FCB* fcb, bool stamp);

}  // namespace vdl::datafile
