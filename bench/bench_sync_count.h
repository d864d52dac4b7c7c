// Disk syncs (fsync, fdatasync, synchronous msync, syncfs,
// sync_file_range) made by any store in this process so far.
#pragma once

#include <cstdint>

namespace vdl::bench {

uint64_t syncCount();

}  // namespace vdl::bench
