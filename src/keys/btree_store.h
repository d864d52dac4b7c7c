// Where the key tree algorithms get their nodes from: a store of 512-byte
// blocks, block 0 holding the key header and block n holding node n.
//
// The store keeps the decoded header in memory; the tree code changes it
// there and calls writeHeader() once an operation is done. Every node read
// is bounded: node 0, a node above the header's node count or a block past
// the end of what is stored answers Error(46), so a damaged link can never
// make a walk read out of range.
#pragma once

#include <cstdint>
#include <vector>

#include "keys/key_header.h"
#include "keys/key_node.h"
#include "vdl/abi.h"

namespace vdl::keys {

class NodeStore {
public:
    virtual ~NodeStore() = default;

    KeyHeader& header() { return header_; }
    const KeyHeader& header() const { return header_; }

    // Decodes and validates the 35 header bytes of block 0 (Error(46) when
    // they cannot describe a key file).
    void readHeader();
    // Encodes the in-memory header into the 35 bytes of block 0.
    void writeHeader();

    // Whole-node transfer of node n into / out of `node`.
    void readNode(uint32_t n, KeyNode& node);
    void writeNode(uint32_t n, const KeyNode& node);
    // Transfer of the 13-byte node header alone.
    NodeHeader readNodeHeader(uint32_t n);
    void writeNodeHeader(uint32_t n, const NodeHeader& header);
    // Reads node n and checks that it can be a node of this tree at a leaf
    // (branch false) or branch level: Error(46) otherwise.
    void loadNode(uint32_t n, KeyNode& node, bool branch);

    // A node for new use, cleared in `node`: the head of the free list when
    // there is one, else node count + 1 (which becomes the node count). The
    // node is not written; the caller writes it.
    uint32_t allocate(KeyNode& node);
    // Clears node n and pushes it on the free list. The root is only
    // cleared, never pushed.
    void release(uint32_t n);

    // Whole 512-byte blocks stored, the header block included.
    virtual uint64_t blockCount() const = 0;

protected:
    // Raw transfers; the bounds are checked by the caller.
    virtual void readBytes(uint64_t offset, uint8_t* buffer, size_t length) = 0;
    virtual void writeBytes(uint64_t offset, const uint8_t* buffer, size_t length) = 0;

private:
    void checkNodeNumber(uint32_t n) const;

    KeyHeader header_{};
};

// A key file held in memory, for tests and tools. Its image is the exact
// byte content the file would have.
class MemoryNodeStore : public NodeStore {
public:
    // An empty key file for the header's geometry and attributes.
    explicit MemoryNodeStore(const KeyHeader& geometry);
    // A store over given file bytes; the header is read from them.
    explicit MemoryNodeStore(std::vector<uint8_t> image);

    std::vector<uint8_t>& image() { return image_; }
    const std::vector<uint8_t>& image() const { return image_; }
    uint64_t blockCount() const override { return image_.size() / kBlockSize; }

protected:
    void readBytes(uint64_t offset, uint8_t* buffer, size_t length) override;
    void writeBytes(uint64_t offset, const uint8_t* buffer, size_t length) override;

private:
    std::vector<uint8_t> image_;
};

class KeyFileCache;

// A key file on disk behind a platform handle. Reads use the platform's
// positioned read; every write goes through the journalling write of the
// data file `fcb` (which may be null outside a transaction). Transfer
// failures throw Error with the C library error number when below 19, else 5
// (node transfers) or 46 (the header).
class FileNodeStore : public NodeStore {
public:
    // Opens over a key file that exists: reads its header.
    FileNodeStore(Drv_FCB* fcb, int handle);
    // Opens over the open key file of `key`. When the file is one no other
    // process can write, the header, the size and the nodes come from the
    // key's cache where it holds them (see key_file_cache.h), and what is
    // read or written is kept there.
    FileNodeStore(Drv_FCB* fcb, Drv_KCB& key);
    // Writes an empty key file for the header's geometry and attributes
    // over `handle` (header block and an all-zero root leaf, cut to 1024
    // bytes) and returns a store over it.
    static FileNodeStore create(Drv_FCB* fcb, int handle, const KeyHeader& geometry);

    uint64_t blockCount() const override { return blocks_; }

protected:
    void readBytes(uint64_t offset, uint8_t* buffer, size_t length) override;
    void writeBytes(uint64_t offset, const uint8_t* buffer, size_t length) override;

private:
    struct Fresh {};
    FileNodeStore(Drv_FCB* fcb, int handle, Fresh) : fcb_(fcb), handle_(handle) {}
    void countBlocks();

    Drv_FCB* fcb_;
    int handle_;
    uint64_t blocks_ = 0;
    // The key whose cache serves this store, or null. The cache is found
    // through the key at each use: a later store of the same key may have
    // moved it while growing it.
    Drv_KCB* cachedKey_ = nullptr;
    KeyFileCache* cache() const;
};

}  // namespace vdl::keys
