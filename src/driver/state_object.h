// One saved file state and the table of live ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vdl/abi.h"
#include "vdl/runtime.h"

namespace vdl::driver {

// Copies of the program's buffers: the record buffer (the file object's
// record length) and each memo buffer of the block (its memoSize).
struct BufferSnapshot {
    std::vector<uint8_t> record;
    std::vector<std::vector<char>> memos;

    static BufferSnapshot take(const Drv_FCB* fcb);
    // Writes the copies back into the buffers of the block the file object
    // holds now; each copy is cut to its buffer's present size.
    void putBack(const Drv_FCB* fcb) const;
};

struct FileState {
    BufferSnapshot buffers;
    fileObject* file = nullptr;
    uint32_t openMode = 0;
    uint32_t stateFlags = 0;
    uint32_t lastPositionOp = 0;
    uint32_t lastPositionError = 0;
    uint32_t lastOp = 0;
    uint32_t holdSeconds = 0;
    VdlKeyDecl* setFileKeyObject = nullptr;
    uint32_t setArgument = 0;
    ErrorBlock error;
    VdlKeyDecl* sequenceKey = nullptr;  // runtime key object; none in file order
    std::string resetPosition;
    std::string sequencePosition;
    std::string currentPosition;
};

// The live state of an id; null for 0, for an id never handed out and for
// one already freed.
FileState* findState(uint32_t id);

}  // namespace vdl::driver
