/*
 * Keeps one remembered free list per memo block in a map keyed by the block's address. An entry
 * moves out when it is taken and comes back when it is remembered, so an operation that stops
 * between the two leaves no entry and the next one has to walk the chain in the file.
 */
#include "memo/free_list_memory.h"

#include <unordered_map>

#include "memo/memo_header.h"

namespace vdl::memo {

namespace {

// Callers hold the driver's global lock, so one table serves all threads.
std::unordered_map<const Drv_MCB*, FreeListMemory>& table() {
    static std::unordered_map<const Drv_MCB*, FreeListMemory> memories;
    return memories;
}

bool shared(const Drv_FCB* fcb) { return (fcb->fileFlags & VDL_FF_SHARED) != 0; }

}  // namespace

std::optional<FreeListMemory> takeFreeList(const Drv_FCB* fcb, const Drv_MCB* memo) {
    auto it = table().find(memo);
    if (it == table().end()) return std::nullopt;
    FreeListMemory state = std::move(it->second);
    table().erase(it);
    // The entry is already erased here, so a mismatch discards it for good.
    if (shared(fcb) || state.handle != memo->memoHandle || state.head != headerFreeBlock(memo->memoHeader))
        return std::nullopt;
    return state;
}

void rememberFreeList(const Drv_FCB* fcb, const Drv_MCB* memo, FreeListMemory state) {
    if (shared(fcb) || memo->memoHandle < 0) return;
    state.handle = memo->memoHandle;
    state.head = headerFreeBlock(memo->memoHeader);
    table()[memo] = std::move(state);
}

void forgetFreeList(const Drv_MCB* memo) { table().erase(memo); }

}  // namespace vdl::memo
