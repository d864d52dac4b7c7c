// The flush and stream modes of record writing, over all of a table's
// files.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::datafile {

// Back to flush-after-writes mode: rewrites a header marked for rewriting
// and flushes the data, memo and key files. Always 0.
int32_t flushTable(Drv_FCB* fcb);
// Stream mode: record writes stop flushing until the next flush. 0.
int32_t streamTable(Drv_FCB* fcb);

}  // namespace vdl::datafile
