// Routing of an operation code to the code that carries it out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/call.h"

namespace vdl::driver {

// Carries out the call's operation and answers its error code. Codes that
// are not served answer 80.
int32_t dispatch(Call& call);

// Tests replace the dispatcher to see how the entry treats what an
// operation does (throwing, for instance); answers the one it replaced.
using DispatchFn = int32_t (*)(Call&);
DispatchFn setDispatchForTesting(DispatchFn fn);
DispatchFn activeDispatch();

// The position of the current record as FILE_POSITIONk (with a sequence
// key) or FILE_POSITIONf would give it, viewed in the block or in `number`
// (4 bytes).
std::string_view currentPosition(Drv_FCB* fcb, uint8_t* number);

}  // namespace vdl::driver
