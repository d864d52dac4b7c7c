// The runtime's bookkeeping of one file object: the driver it is bound to
// and what the driver told the runtime about it. fileObject::runtimeData
// points at it.
#pragma once

#include "vdl/program.h"

namespace vdl {

struct FileBinding {
    Driver* driver = nullptr;
    VdlEntryFn entry = nullptr;
    ActivationLog log;
    bool ownedByRuntime = false;  // made by Driver::bind for a foreign fileObject
};

namespace runtime {
// Forgets the file (its declaration goes away).
void unregisterFile(fileObject* file);
}  // namespace runtime

}  // namespace vdl
