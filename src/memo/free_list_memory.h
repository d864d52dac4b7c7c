// What a memo file that no other process writes needs to know before each
// write: its free list, block by block, and its size. Reading them anew
// costs one read per free block and a size query per write; for such a file
// they are kept here after every successful write or free of this process
// and used by the next one. A shared memo file never keeps them.
//
// Whatever might change the file behind this memory forgets it first: the
// open (header read), the initialisation, the close, and every write or free
// before it touches the file. Only a write that ended well remembers again.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vdl/abi.h"

namespace vdl::memo {

struct FreeListMemory {
    int handle = -1;
    uint32_t head = 0;             // the header's free-block number it belongs to
    std::vector<uint32_t> blocks;  // the free list from head, in chain order
    int64_t fileSize = 0;
};

// The remembered free list, when the memo is not shared, its handle is the
// same and its header still names the same first free block. Taking it
// forgets it: the caller remembers the state after its write.
std::optional<FreeListMemory> takeFreeList(const Drv_FCB* fcb, const Drv_MCB* memo);
void rememberFreeList(const Drv_FCB* fcb, const Drv_MCB* memo, FreeListMemory state);
void forgetFreeList(const Drv_MCB* memo);

}  // namespace vdl::memo
