// What this process knows of a key file that no other process can write:
// the key header as the file holds it, the file's length in blocks, and
// copies of the nodes read or written. Every byte kept equals the byte on
// disk; a write updates the copies only once it has reached the file, and a
// failed write forgets everything, so a cache never holds anything the file
// does not.
//
// The cache lives in the key control block's `rootCache` allocation, which
// is made zero-filled when the key file is opened and freed when it is
// closed or the block is released. The first use grows that allocation to
// hold the cache; zero bytes at its start mean "nothing known", so a cache
// can never outlive the open it describes.
//
// No cache is used for a file opened so that other processes may write it
// (they may change any block between two calls), nor while a transaction
// runs (undoing it writes the files behind this layer's back): then every
// access goes to the file as before, and what was known is forgotten.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keys/key_header.h"
#include "vdl/abi.h"

namespace vdl::keys {

class KeyFileCache {
public:
    // The cache of the key's open file, or null when none may be used (or
    // no memory is left for one).
    static KeyFileCache* of(Drv_FCB* fcb, Drv_KCB& key);
    // Forgets what is known of the key's file. For code that rewrites or
    // cuts a key file other than through the key's node store.
    static void forget(Drv_KCB& key);
    // Where the cache of a key that of() answered for is now (growing it
    // moves it).
    static KeyFileCache* held(Drv_KCB& key) { return reinterpret_cast<KeyFileCache*>(key.rootCache); }

    // Header and block count as last read or written; false when unknown.
    bool knownHeader(KeyHeader& header, uint64_t& blocks) const;
    void keepHeader(const KeyHeader& header, uint64_t blocks);

    // Copy of block n (n >= 1), or null when it is not held.
    const uint8_t* block(uint32_t n) const;
    // Keeps a copy of the 512 bytes of block n just read from the file.
    void keepBlock(uint32_t n, const uint8_t* bytes);

    // Records a write that reached the file: held blocks it touches are
    // patched, whole blocks written are kept, the header is taken from the
    // bytes when they cover it (else forgotten), and the block count grows
    // to `blocks`.
    void wrote(uint64_t offset, const uint8_t* bytes, size_t length, uint64_t blocks);

    // Forgets everything (the file's state is no longer known).
    void clear();

    // Most nodes held per key file: 32 MiB of copies. A larger tree shares
    // the places by node number, so the most recently used nodes stay.
    static constexpr uint32_t kMostSlots = 1u << 16;

private:
    struct Slot;
    KeyFileCache() = default;
    Slot* slots();
    const Slot* slots() const;
    Slot* slotFor(uint32_t n);
    const Slot* slotFor(uint32_t n) const;
    // Makes room for nodes up to `n` (while below the limit) by growing the
    // allocation, which moves the cache: answers where it now is. Without
    // memory the cache stays as it was.
    static KeyFileCache* grow(Drv_KCB& key, uint32_t n);

    uint64_t magic_;        // kMagic once the allocation holds a cache
    int32_t handle_;        // the key file handle the contents belong to
    uint32_t slotCount_;    // places for nodes, a power of two
    uint32_t headerKnown_;  // header_ and blocks_ hold the file's values
    uint32_t holding_;      // anything at all is known (clear() has work)
    uint64_t blocks_;
    KeyHeader header_;
};

}  // namespace vdl::keys
