/*
 * Moves key headers and nodes between memory and a store of fixed-size blocks, and manages the
 * list of free nodes. The base class checks node numbers, turns them into byte offsets and hands
 * raw bytes to the virtual transfers of a memory image or a disk file. Header changes, such as
 * those allocate() and release() make, stay in memory until writeHeader() is called. The disk
 * store must know its block count before it reads the header, and it passes written bytes to a
 * key's cache only after the write has succeeded.
 */
#include "keys/btree_store.h"

#include <array>
#include <cstring>

#include "common/le.h"
#include "journal/journal_write.h"
#include "keys/key_file_cache.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::keys {

namespace {

[[noreturn]] void damaged(const char* what) { throw Error(VDL_E_BAD_KEY, what); }

uint64_t nodeOffset(uint32_t n) { return static_cast<uint64_t>(n) * kBlockSize; }

// Node transfers answer the C library error number when it is small, else
// the general access failure.
int32_t transferError(int error) { return error > 0 && error < 19 ? error : VDL_E_ACCESS; }

}  // namespace

void NodeStore::checkNodeNumber(uint32_t n) const {
    if (n == 0) damaged("key node number 0 used as a node");
    if (n > header_.nodeCount || n > kMaxNodeNumber) damaged("key node number above the node count");
    // Block 0 is the header, so a store of 3 blocks holds nodes 1 and 2 only, whatever node count
    // the header claims.
    if (n >= blockCount()) damaged("key node past the end of the key file");
}

// The virtual calls must reach the derived store, so its constructors call this themselves, once
// their image or block count is in place.
void NodeStore::readHeader() {
    if (blockCount() == 0) damaged("key file without a header block");
    std::array<uint8_t, kKeyHeaderSize> bytes{};
    readBytes(0, bytes.data(), bytes.size());
    KeyHeader decoded = decodeKeyHeader(bytes.data());
    if (validateKeyHeader(decoded) != 0) damaged("impossible key header");
    header_ = decoded;
}

void NodeStore::writeHeader() {
    std::array<uint8_t, kKeyHeaderSize> bytes{};
    encodeKeyHeader(header_, bytes.data());
    writeBytes(0, bytes.data(), bytes.size());
}

void NodeStore::readNode(uint32_t n, KeyNode& node) {
    checkNodeNumber(n);
    readBytes(nodeOffset(n), node.data(), kBlockSize);
}

void NodeStore::writeNode(uint32_t n, const KeyNode& node) {
    // The stored block count is not tested here, unlike in checkNodeNumber(): a node fresh from
    // allocate() may lie past the end, and writing it is what extends the store.
    if (n == 0 || n > header_.nodeCount || n > kMaxNodeNumber) damaged("write of a key node outside the tree");
    writeBytes(nodeOffset(n), node.data(), kBlockSize);
}

NodeHeader NodeStore::readNodeHeader(uint32_t n) {
    checkNodeNumber(n);
    std::array<uint8_t, kNodeHeaderSize> bytes{};
    readBytes(nodeOffset(n), bytes.data(), bytes.size());
    return decodeNodeHeader(bytes.data());
}

void NodeStore::writeNodeHeader(uint32_t n, const NodeHeader& header) {
    checkNodeNumber(n);
    std::array<uint8_t, kNodeHeaderSize> bytes{};
    encodeNodeHeader(header, bytes.data());
    writeBytes(nodeOffset(n), bytes.data(), bytes.size());
}

void NodeStore::loadNode(uint32_t n, KeyNode& node, bool branch) {
    readNode(n, node);
    if (validateNode(node, header_, n, branch) != 0) damaged("impossible key node");
}

// Changes only the header in memory; the caller writes both node and header. With nodeCount 7 and
// no free node it answers 8 and nodeCount becomes 8; with freeNode 3 it answers 3 and freeNode
// becomes the node that 3 links to.
uint32_t NodeStore::allocate(KeyNode& node) {
    uint32_t n = header_.freeNode;
    if (n != 0) {
        readNode(n, node);
        uint32_t following = node.next();
        // A node linking to itself would be handed out again and again, and a root on the list
        // would be cleared while in use.
        if (following == n || following > header_.nodeCount || n == header_.rootNode)
            damaged("broken free-node list");
        header_.freeNode = following;
    } else {
        if (header_.nodeCount >= kMaxNodeNumber) throw Error(VDL_E_ACCESS, "key file cannot grow further");
        n = ++header_.nodeCount;
    }
    node.clear();
    return n;
}

// The old head must go into the node's link before the node becomes the head: with freeNode 3,
// releasing 5 gives the list 5, 3. The root is written without a link.
void NodeStore::release(uint32_t n) {
    KeyNode node(header_);
    if (n != header_.rootNode) {
        node.setNext(header_.freeNode);
        header_.freeNode = n;
    }
    writeNode(n, node);
}

// ---- in memory ----

MemoryNodeStore::MemoryNodeStore(const KeyHeader& geometry) : image_(2 * kBlockSize, 0) {
    KeyHeader empty = geometry;
    resetToEmpty(empty);
    encodeKeyHeader(empty, image_.data());
    readHeader();
}

MemoryNodeStore::MemoryNodeStore(std::vector<uint8_t> image) : image_(std::move(image)) { readHeader(); }

void MemoryNodeStore::readBytes(uint64_t offset, uint8_t* buffer, size_t length) {
    // The length is compared with what remains after the offset, because offset + length could
    // wrap around.
    if (offset > image_.size() || length > image_.size() - offset) throw Error(VDL_E_ACCESS, "read past the key image");
    std::memcpy(buffer, image_.data() + offset, length);
}

void MemoryNodeStore::writeBytes(uint64_t offset, const uint8_t* buffer, size_t length) {
    uint64_t end = offset + length;
    if (end > image_.size()) {
        // Grow by whole blocks, as a file written node by node does.
        image_.resize(static_cast<size_t>((end + kBlockSize - 1) / kBlockSize * kBlockSize), 0);
    }
    std::memcpy(image_.data() + offset, buffer, length);
}

// ---- on disk ----

FileNodeStore::FileNodeStore(Drv_FCB* fcb, int handle) : fcb_(fcb), handle_(handle) {
    countBlocks();
    readHeader();
}

// A cache that knows the header supplies the block count too, so the file is not touched.
// Otherwise both come from the file and are kept only once readHeader() has accepted them.
FileNodeStore::FileNodeStore(Drv_FCB* fcb, Drv_KCB& key) : fcb_(fcb), handle_(key.keyHandle) {
    KeyFileCache* cache = KeyFileCache::of(fcb, key);
    if (cache) cachedKey_ = &key;
    if (cache && cache->knownHeader(header(), blocks_)) return;
    countBlocks();
    readHeader();
    if (cache) cache->keepHeader(header(), blocks_);
}

KeyFileCache* FileNodeStore::cache() const { return cachedKey_ ? KeyFileCache::held(*cachedKey_) : nullptr; }

FileNodeStore FileNodeStore::create(Drv_FCB* fcb, int handle, const KeyHeader& geometry) {
    FileNodeStore store(fcb, handle, Fresh{});
    KeyHeader empty = geometry;
    resetToEmpty(empty);
    std::array<uint8_t, 2 * kBlockSize> blocks{};
    encodeKeyHeader(empty, blocks.data());
    store.writeBytes(0, blocks.data(), blocks.size());
    // Cuts off whatever a longer file held behind the two blocks.
    if (int err = platform::truncateFile(handle, blocks.size())) throw Error(transferError(err));
    if (int err = platform::flushFile(handle)) throw Error(transferError(err));
    store.countBlocks();
    store.readHeader();
    return store;
}

void FileNodeStore::countBlocks() {
    int error = 0;
    int64_t size = platform::fileSize(handle_, &error);
    if (size < 0) throw Error(transferError(error));
    // An incomplete block at the end does not count: 1300 bytes make 2 blocks.
    blocks_ = static_cast<uint64_t>(size) / kBlockSize;
}

void FileNodeStore::readBytes(uint64_t offset, uint8_t* buffer, size_t length) {
    // Node reads (a whole node or its head) start on a block boundary past
    // the header block; with a cache they are served from it, or the whole
    // block is read once and kept.
    const uint64_t n = offset / kBlockSize;
    KeyFileCache* held = cache();
    if (held && n != 0 && offset % kBlockSize == 0 && length <= kBlockSize && n < blocks_) {
        if (const uint8_t* copy = held->block(static_cast<uint32_t>(n))) {
            std::memcpy(buffer, copy, length);
            return;
        }
        // Even a read of the node header alone fetches the whole block, since the cache keeps
        // whole nodes; a later read of the node can then skip the file.
        std::array<uint8_t, kBlockSize> whole{};
        platform::IoResult r = platform::readAt(handle_, whole.data(), whole.size(), offset);
        if (r.error != 0) throw Error(transferError(r.error));
        if (r.bytes != whole.size()) throw Error(VDL_E_ACCESS, "short read of a key file");
        held->keepBlock(static_cast<uint32_t>(n), whole.data());
        std::memcpy(buffer, whole.data(), length);
        return;
    }
    platform::IoResult r = platform::readAt(handle_, buffer, length, offset);
    if (r.error != 0) throw Error(transferError(r.error));
    if (r.bytes != length) throw Error(VDL_E_ACCESS, "short read of a key file");
}

void FileNodeStore::writeBytes(uint64_t offset, const uint8_t* buffer, size_t length) {
    KeyFileCache* held = cache();
    // A change within a node the cache holds goes out as the whole block,
    // its image taken from the copy: nothing of the file is read for the
    // undo, and a file whose writes are held in pages takes the block
    // without reading the rest of it.
    const uint64_t n = offset / kBlockSize;
    // Set only when the write stays inside one held node: 13 bytes at offset 1024 start and end in
    // block 2. The journal also receives this copy as the old content, so it must stay unchanged
    // until the write is done; the change is therefore merged in a separate buffer.
    const uint8_t* copy = held && n != 0 && n < blocks_ && (offset + length - 1) / kBlockSize == n
                              ? held->block(static_cast<uint32_t>(n))
                              : nullptr;
    std::array<uint8_t, kBlockSize> whole;
    if (copy != nullptr) {
        std::memcpy(whole.data(), copy, kBlockSize);
        std::memcpy(whole.data() + (offset - n * kBlockSize), buffer, length);
        offset = n * kBlockSize;
        buffer = whole.data();
        length = kBlockSize;
    }
    if (int32_t err = journal::write(fcb_, handle_, buffer, length, offset, copy)) {
        // Part of the bytes may have reached the file: nothing kept of it
        // can be trusted any more.
        if (held) held->clear();
        throw Error(err);
    }
    uint64_t end = (offset + length + kBlockSize - 1) / kBlockSize;
    if (end > blocks_) blocks_ = end;
    if (held) held->wrote(offset, buffer, length, blocks_);
}

}  // namespace vdl::keys
