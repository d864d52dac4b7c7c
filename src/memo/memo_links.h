// Reading and writing the 4-byte next-block links of memo blocks, and the
// one way a chain that cannot be followed is reported.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::memo {

// A chain that cannot be followed (a link that cannot be read, a block
// number outside the file, a block met twice) is reported to the runtime
// with code 0 and no text; the report throws vdl::Error, so the operation
// does not go on.
[[noreturn]] void reportBrokenChain();

// The link of `block`; a failing or short read is reported.
uint32_t readLink(int handle, uint32_t block);
// Writes `next` as the link of `block` through the journalling write;
// answers that write's error.
int32_t writeLink(Drv_FCB* fcb, int handle, uint32_t block, uint32_t next);

}  // namespace vdl::memo
