// The error code an exception stands for, for code that turns exceptions
// back into answers: call it inside a catch block.
#pragma once

#include <cstdint>
#include <new>

#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl {

// Our errors carry their code (0 is never success: it becomes 5); running
// out of memory is 8; anything else is 5.
inline int32_t currentExceptionCode() {
    try {
        throw;
    } catch (const Error& e) {
        return e.code() != 0 ? e.code() : VDL_E_ACCESS;
    } catch (const std::bad_alloc&) {
        return VDL_E_NO_MEMORY;
    } catch (...) {
        return VDL_E_ACCESS;
    }
}

}  // namespace vdl
