// Sequential and keyed access: the sequence state of a file, positioning,
// and the reads that follow a sequence, by key value or by ordinal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/call.h"
#include "vdl/abi.h"

namespace vdl::keys {

// FILE_SETf, FILE_SETfk, FILE_SETfl, FILE_SETk, FILE_SETkk, FILE_SETkl,
// FILE_SETkkl, FILE_RESETf, FILE_RESETk.
int32_t positionOperation(driver::Call& call);
// FILE_NEXT, FILE_PREV, FILE_SKIP, FILE_BOF, FILE_EOF, FILE_GETk,
// FILE_GETkl, FILE_POINTERk, FILE_RECORDSk, FILE_POSITIONf, FILE_POSITIONk.
int32_t sequenceOperation(driver::Call& call);
// The current position in the FILE_POSITIONk form (with a sequence key) or
// the FILE_POSITIONf form, viewed in the block or in `number` (4 bytes).
std::string_view currentPosition(Drv_FCB* fcb, uint8_t* number);

}  // namespace vdl::keys
