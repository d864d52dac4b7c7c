// The one procedure behind every sequential read: it takes the sequence
// state, finds the next (or previous) record in file order or key order and
// reads it, only moves onto it, or only looks whether it exists.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::keys {

enum class FetchMode {
    Read,  // move and read the record into the record buffer
    Skip,  // move without reading the record
    Peek,  // look whether there is a record; the position stays
};

// direction: +1 forwards, -1 backwards. Answers 0, 33 when there is no
// further record, 38 when the sequence key's file is closed, 46 for a
// damaged key file, or the record read's error. The stored position changes
// only on success in the read and skip modes.
int32_t fetch(Drv_FCB* fcb, FetchMode mode, int direction);

}  // namespace vdl::keys
