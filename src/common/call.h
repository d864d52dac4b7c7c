// One call of the driver entry as the operations see it: the file's block,
// the key, the numbers and strings the call carried, and its results.
#pragma once

#include <cstdint>
#include <string>

#include "vdl/abi.h"

namespace vdl::driver {

struct StringArg {
    const char* address = nullptr;
    uint32_t length = 0;
    bool present = false;
    // The argument as a C string (empty when absent).
    std::string text() const { return address ? std::string(address, length) : std::string(); }
};

struct Call {
    uint32_t code = 0;
    fileObject* file = nullptr;
    Drv_FCB* fcb = nullptr;
    VdlKeyDecl* keyObject = nullptr;
    Drv_KCB* key = nullptr;
    uint32_t numbers[2] = {0, 0};
    StringArg strings[2];
    bool activatedNow = false;

    VdlResult result = 0;
    // String result: the operation stores the text here.
    bool hasStringResult = false;
    std::string stringResult;
};

}  // namespace vdl::driver
