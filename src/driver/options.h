// Driver options: switches set by the declaration's driver string at
// activation and by FILE_SEND commands at run time.
#pragma once

#include <cstdint>
#include <string>

#include "vdl/abi.h"

namespace vdl::driver {

// Applies one option. `answer` receives "ON"/"OFF" for commands that answer,
// and stays empty otherwise. `runTime` is true for FILE_SEND.
int32_t applyOption(Drv_FCB* fcb, const char* option, std::string& answer, bool runTime);

// Applies every option of the block's driver string; the answer is the
// error of the last step.
int32_t applyDriverString(Drv_FCB* fcb);

}  // namespace vdl::driver
