// The driver entry: every call of the runtime runs through here.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::driver {

VdlResult entry(uint32_t code, fileObject* file, VdlSlot* args);

// The registration record handed to activation and to "REGISTER"; set by
// the shared library when it is loaded (tests may set their own).
void setRegistration(const V21DrvReg* registration);
const V21DrvReg* registration();
// Address of the exported entry function (GET_ENTRY).
void* entryAddress();

// Tests: `always` makes the entry read the file's block again after every
// operation, as the plain path does, instead of only when some block was
// built or released meanwhile.
void rereadBlockAlwaysForTesting(bool always);

}  // namespace vdl::driver
