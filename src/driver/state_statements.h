// The runtime statements that saving, restoring and re-synchronising a
// file's state run. Each re-enters the driver on this thread; positions go
// to and come back from the runtime's string stack.
#pragma once

#include <string>

#include "vdl/abi.h"

namespace vdl::driver::statements {

// The position of the current record: FILE_POSITIONk on `key` when given,
// else FILE_POSITIONf.
std::string position(fileObject* file, VdlKeyDecl* key);

// FILE_RESETk on `key` when given, else FILE_RESETf, to `position`.
void resetTo(fileObject* file, VdlKeyDecl* key, const std::string& position);

// FILE_REGETf of `position`.
void regetTo(fileObject* file, const std::string& position);

}  // namespace vdl::driver::statements
