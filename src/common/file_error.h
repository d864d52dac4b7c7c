// Turning a C library error number into the code an operation answers.
#pragma once

#include <cstdint>

#include "vdl/codes.h"

namespace vdl {

// Numbers below 19 are answered as they are, anything else as 5.
inline int32_t fileError(int crtError) {
    if (crtError > 0 && crtError < 19) return crtError;
    return VDL_E_ACCESS;
}

}  // namespace vdl
