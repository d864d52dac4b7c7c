/*
 * Hands out one growing buffer and keeps it between calls until it is released.
 */
#include "common/scratch.h"

#include <cstdlib>
#include <new>

namespace vdl {

namespace {
uint8_t* buffer = nullptr;
size_t capacity = 0;
}  // namespace

uint8_t* scratch(size_t n) {
    if (n > capacity || !buffer) {
        // A request for 300 bytes reserves 511, so slightly larger ones need no new allocation.
        size_t grown = n | 0xFF;
        void* p = std::realloc(buffer, grown);
        // A failed realloc leaves the old block, still owned here.
        if (!p) throw std::bad_alloc();
        buffer = static_cast<uint8_t*>(p);
        capacity = grown;
    }
    return buffer;
}

void releaseScratch() {
    std::free(buffer);
    buffer = nullptr;
    capacity = 0;
}

}  // namespace vdl
