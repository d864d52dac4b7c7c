// One node of a key file: a 512-byte block.
//
// Bytes (little-endian, unsigned):
//   off width             field          meaning
//     0   1               entryCount     entries held by this node
//     1   4               nextNode       right neighbour on the same level,
//                                        0 for the last; on the free list,
//                                        the next free node
//     5   4               previousNode   left neighbour, 0 for the first
//     9   4               parentNode     parent node, 0 for the root
//    13   entryLength     entries        entries in key order, packed, as
//         x entriesPerNode               many as entriesPerNode allows
//   ...                   (rest)         zero
//
// Entry (entryLength bytes): a 4-byte number, then the key value. In a leaf
// the number is the record number; in a branch it is the child node and the
// key value is an upper bound of every key value below that child. A node
// carries no leaf/branch mark: nodes at depth treeDepth - 1 are leaves.
//
// KeyNode keeps the block as bytes and reads and writes its fields in place,
// so the buffer handed to a node read or write is always what is on disk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "keys/key_header.h"

namespace vdl::keys {

// The first 13 bytes of a node, which link and count changes rewrite alone.
struct NodeHeader {
    uint8_t entryCount = 0;
    uint32_t nextNode = 0;
    uint32_t previousNode = 0;
    uint32_t parentNode = 0;
    friend bool operator==(const NodeHeader&, const NodeHeader&) = default;
};

NodeHeader decodeNodeHeader(const uint8_t* bytes);        // reads 13 bytes
void encodeNodeHeader(const NodeHeader& header, uint8_t* bytes);  // writes 13 bytes

class KeyNode {
public:
    // An all-zero node for entries of `entryLength` bytes, at most
    // `capacity` of them. Throws Error(46) when they do not fit 499 bytes.
    KeyNode(uint16_t entryLength, uint8_t capacity);
    explicit KeyNode(const KeyHeader& header) : KeyNode(header.entryLength, header.entriesPerNode) {}

    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    void load(const uint8_t* block);  // copies 512 bytes in
    void clear() { bytes_.fill(0); }

    uint16_t entryLength() const { return entryLength_; }
    uint32_t keyLength() const { return entryLength_ - 4u; }
    uint8_t capacity() const { return capacity_; }

    uint8_t count() const { return bytes_[0]; }
    void setCount(uint8_t count) { bytes_[0] = count; }
    uint32_t next() const;
    void setNext(uint32_t node);
    uint32_t previous() const;
    void setPrevious(uint32_t node);
    uint32_t parent() const;
    void setParent(uint32_t node);
    NodeHeader header() const { return decodeNodeHeader(data()); }
    void setHeader(const NodeHeader& header) { encodeNodeHeader(header, data()); }

    bool empty() const { return count() == 0; }
    bool full() const { return count() >= capacity_; }

    // Slot i (i < capacity; throws Error(46) beyond).
    uint8_t* entry(size_t i);
    const uint8_t* entry(size_t i) const;
    const uint8_t* keyValue(size_t i) const { return entry(i) + 4; }
    const uint8_t* lastEntry() const { return entry(checkedCount() - 1u); }
    // The entry's record number (leaf) or child node (branch).
    uint32_t number(size_t i) const;
    void setNumber(size_t i, uint32_t number);
    // Overwrites entry i (i < count) with entryLength bytes.
    void setEntry(size_t i, const uint8_t* entry);

    // Inserts a copy of `entry` at i (i <= count < capacity), moving the
    // entries from i one place up.
    void insert(size_t i, const uint8_t* entry);
    void append(const uint8_t* entry) { insert(count(), entry); }
    // Removes entry i (i < count), moving the following entries down and
    // zeroing the freed slot.
    void remove(size_t i);

    // Index of the entry whose number is `child`, or -1.
    int findChild(uint32_t child) const;

    // Moves the first n entries to the end of `left` (which must have room),
    // the remaining entries move down and the vacated tail is zeroed. Used
    // to split a node (the new left half) and to shift an entry left.
    void moveFirstEntriesTo(KeyNode& left, size_t n);
    // Moves the last n entries to the front of `right` (which must have
    // room), zeroing the vacated tail here.
    void moveLastEntriesTo(KeyNode& right, size_t n);

private:
    size_t checkedCount() const;  // count, throws Error(46) when above capacity
    size_t offset(size_t i) const { return kNodeHeaderSize + i * entryLength_; }

    std::array<uint8_t, kBlockSize> bytes_{};
    uint16_t entryLength_;
    uint8_t capacity_;
};

// 0 when the node read as node `nodeNumber` can belong to a tree with this
// header, else VDL_E_BAD_KEY (46): more entries than a node holds, a link
// (next, previous, parent) above the node count or naming the node itself,
// or, for a branch, a child number of 0, above the node count or naming the
// node itself (counted over its entryCount entries).
int32_t validateNode(const KeyNode& node, const KeyHeader& header, uint32_t nodeNumber, bool branch);

}  // namespace vdl::keys
