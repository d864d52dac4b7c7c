/*
 * Keeps a key file's header, block count and node copies in one allocation that belongs to the key
 * control block, with the node places laid out straight after the object. A node has one possible
 * place, given by the low bits of its number, so keeping a node drops any other that was there.
 * Growing may move the allocation, which makes earlier cache and block pointers invalid. Flags
 * tell whether the header and the places hold anything, so stale bytes can stay behind unread.
 */
#include "keys/key_file_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vdl::keys {

// One place for a node: its number (0 when empty) and its 512 bytes.
struct KeyFileCache::Slot {
    uint32_t node;
    uint32_t unused;
    uint8_t bytes[kBlockSize];
};

namespace {

constexpr uint64_t kMagic = 0x4B43414348453031ull;
constexpr uint32_t kFirstSlots = 64;

}  // namespace

// The places follow the cache object in the same allocation.
constexpr size_t kHeadSize = (sizeof(KeyFileCache) + 15u) / 16u * 16u;
static_assert(kHeadSize <= kBlockSize, "the cache head must fit the block made at open");

KeyFileCache::Slot* KeyFileCache::slots() {
    return reinterpret_cast<Slot*>(reinterpret_cast<uint8_t*>(this) + kHeadSize);
}

const KeyFileCache::Slot* KeyFileCache::slots() const {
    return reinterpret_cast<const Slot*>(reinterpret_cast<const uint8_t*>(this) + kHeadSize);
}

// The mask acts as a remainder because the count is a power of two: with 64 places, nodes 5 and 69
// share place 5.
KeyFileCache::Slot* KeyFileCache::slotFor(uint32_t n) { return &slots()[n & (slotCount_ - 1u)]; }

const KeyFileCache::Slot* KeyFileCache::slotFor(uint32_t n) const { return &slots()[n & (slotCount_ - 1u)]; }

KeyFileCache* KeyFileCache::of(Drv_FCB* fcb, Drv_KCB& key) {
    if (key.rootCache == nullptr || key.keyHandle < 0) return nullptr;
    auto* cache = reinterpret_cast<KeyFileCache*>(key.rootCache);
    const bool usable = (fcb->fileFlags & (VDL_FF_SHARED | VDL_FF_IN_TRANSACTION)) == 0;
    if (cache->magic_ != kMagic) {
        if (!usable) return nullptr;
        void* grown = std::realloc(key.rootCache, kHeadSize + kFirstSlots * sizeof(Slot));
        if (grown == nullptr) return nullptr;
        key.rootCache = static_cast<uint8_t*>(grown);
        cache = static_cast<KeyFileCache*>(grown);
        cache->magic_ = kMagic;
        cache->slotCount_ = kFirstSlots;
        // Set so that the clear() below does not return early: realloc leaves the added places
        // unset, and their node numbers must become 0.
        cache->holding_ = 1;
        cache->handle_ = key.keyHandle;
        cache->clear();
    }
    if (!usable || cache->handle_ != key.keyHandle) {
        // What was kept belongs to another handle, or the file may now change without the cache
        // seeing it, so it is dropped even when null is answered.
        cache->clear();
        cache->handle_ = key.keyHandle;
        if (!usable) return nullptr;
    }
    if (cache->headerKnown_ && cache->header_.nodeCount >= cache->slotCount_ && cache->slotCount_ < kMostSlots)
        cache = grow(key, cache->header_.nodeCount);
    return cache;
}

void KeyFileCache::forget(Drv_KCB& key) {
    auto* cache = reinterpret_cast<KeyFileCache*>(key.rootCache);
    if (cache != nullptr && cache->magic_ == kMagic) cache->clear();
}

KeyFileCache* KeyFileCache::grow(Drv_KCB& key, uint32_t n) {
    auto* cache = reinterpret_cast<KeyFileCache*>(key.rootCache);
    const uint32_t old = cache->slotCount_;
    uint32_t count = old;
    while (count <= n && count < kMostSlots) count *= 2u;
    void* grown = std::realloc(key.rootCache, kHeadSize + static_cast<size_t>(count) * sizeof(Slot));
    if (grown == nullptr) return cache;
    key.rootCache = static_cast<uint8_t*>(grown);
    cache = static_cast<KeyFileCache*>(grown);
    Slot* places = cache->slots();
    for (uint32_t i = old; i < count; ++i) places[i].node = 0;
    cache->slotCount_ = count;
    // A node moves to the place its number names among the wider set; two
    // nodes from different old places never meet in a new one.
    for (uint32_t i = 0; i < old; ++i) {
        const uint32_t node = places[i].node;
        // Growing from 64 to 256 places moves node 69 from place 5 to place 69, while node 5
        // stays. A move lands at or above the old count, so it cannot overwrite a place the loop
        // has yet to visit.
        const uint32_t to = node & (count - 1u);
        if (node == 0 || to == i) continue;
        places[to].node = node;
        std::memcpy(places[to].bytes, places[i].bytes, kBlockSize);
        places[i].node = 0;
    }
    return cache;
}

bool KeyFileCache::knownHeader(KeyHeader& header, uint64_t& blocks) const {
    if (!headerKnown_) return false;
    header = header_;
    blocks = blocks_;
    return true;
}

void KeyFileCache::keepHeader(const KeyHeader& header, uint64_t blocks) {
    header_ = header;
    blocks_ = blocks;
    headerKnown_ = 1;
    holding_ = 1;
}

const uint8_t* KeyFileCache::block(uint32_t n) const {
    const Slot* slot = slotFor(n);
    return n != 0 && slot->node == n ? slot->bytes : nullptr;
}

void KeyFileCache::keepBlock(uint32_t n, const uint8_t* bytes) {
    if (n == 0) return;
    Slot* slot = slotFor(n);
    slot->node = n;
    std::memcpy(slot->bytes, bytes, kBlockSize);
    holding_ = 1;
}

void KeyFileCache::wrote(uint64_t offset, const uint8_t* bytes, size_t length, uint64_t blocks) {
    if (length == 0) return;
    const uint64_t end = offset + length;
    if (offset == 0 && length >= kKeyHeaderSize)
        header_ = decodeKeyHeader(bytes);
    else if (offset < kKeyHeaderSize)
        headerKnown_ = 0;
    if (blocks > blocks_) blocks_ = blocks;
    // Starts at block 1 because the header is kept decoded, not in a place. A write of 1024 bytes
    // at offset 0 takes the header from the first block and keeps the second as node 1.
    for (uint64_t b = std::max<uint64_t>(offset / kBlockSize, 1u); b * kBlockSize < end; ++b) {
        if (b > kMaxNodeNumber) break;
        const uint64_t from = std::max(offset, b * kBlockSize);
        const uint64_t to = std::min(end, (b + 1u) * kBlockSize);
        Slot* slot = slotFor(static_cast<uint32_t>(b));
        if (slot->node != b) {
            // Part of a node that is not held cannot be kept, as its other bytes are unknown.
            if (to - from != kBlockSize) continue;
            slot->node = static_cast<uint32_t>(b);
            holding_ = 1;
        }
        std::memcpy(slot->bytes + (from - b * kBlockSize), bytes + (from - offset), static_cast<size_t>(to - from));
    }
}

void KeyFileCache::clear() {
    // Spares a walk over up to 65536 places when nothing is kept. Code that fills a place must
    // therefore set holding_, or its copy would survive a clear().
    if (!holding_) return;
    headerKnown_ = 0;
    Slot* places = slots();
    for (uint32_t i = 0; i < slotCount_; ++i) places[i].node = 0;
    holding_ = 0;
}

}  // namespace vdl::keys
