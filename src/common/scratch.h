// The process-wide scratch buffer shared by the format code: it grows on
// demand to (n OR 0xFF) bytes and is freed when a file's blocks are released.
// Callers hold the driver's global lock, so one buffer serves all threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdl {

// A buffer of at least n bytes, valid until the next call or release.
uint8_t* scratch(size_t n);
void releaseScratch();

}  // namespace vdl
