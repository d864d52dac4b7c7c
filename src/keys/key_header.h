// The header of a key file: the first 35 bytes of block 0. The other 477
// bytes of the block are zero on disk.
//
// Bytes (little-endian, unsigned):
//   off width field           meaning
//     0   4   rootNode        node number of the root
//     4   4   entryCount      leaf entries in the tree (records filed here)
//     8   4   nodeCount       highest node number in use; no stored node
//                             number is above it
//    12   4   lastLeaf        node number of the rightmost leaf
//    16   4   lastRecord      record number of the last entry in key order,
//                             0 when the key is empty
//    20   4   firstRecord     record number of the first entry, 0 if empty
//    24   4   freeNode        head of the free-node list, 0 when none
//    28   1   keyAttributes   kKeyAttr* bits below
//    29   1   entriesPerNode  entries one node holds: 499 / entryLength
//    30   1   componentCount  number of key components
//    31   2   entryLength     bytes per entry: 4 (record or child number)
//                             + key length
//    33   2   treeDepth       levels of the tree, 1 when the root is a leaf
//    35   1   (held mark)     0; 1 while the process that has the file open
//                             keeps changes of it in memory (see
//                             kHeldMarkOffset)
//
// Block n (n >= 1) holds node n at file offset n * 512; node number 0 means
// "no node". Offsets are 32-bit signed positions, so a key file has fewer
// than 4,194,304 blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vdl/abi.h"

namespace vdl::keys {

constexpr size_t kBlockSize = 512;
constexpr size_t kKeyHeaderSize = 35;
constexpr size_t kNodeHeaderSize = 13;
constexpr size_t kNodeEntryArea = kBlockSize - kNodeHeaderSize;  // 499
constexpr uint16_t kMaxEntryLength = 249;                         // 245 key bytes + 4
constexpr uint16_t kMinEntryLength = 4;                           // a number and no key bytes
constexpr uint32_t kMaxNodeNumber = 4194303;                      // highest block whose offset fits 31 bits
// The byte after the header: zero in every key file, but set while a
// process keeps changes of the file in memory (stream mode, see
// table/held_writes.h). It is on disk before the first change is held and
// cleared only once all of them are written, so a key file left with it
// may be older than its data file: its table does not open (46) until the
// key is built afresh.
constexpr size_t kHeldMarkOffset = kKeyHeaderSize;

// keyAttributes bits of the header (the same bits as the key descriptor's
// flags in the data file).
constexpr uint8_t kKeyAttrIndex = 0x01;       // built on demand, not kept by record writes
constexpr uint8_t kKeyAttrDuplicates = 0x10;  // equal key values allowed
constexpr uint8_t kKeyAttrNoCase = 0x20;      // compared without regard to case
constexpr uint8_t kKeyAttrKeepNulls = 0x40;   // all-null entries stay in the key

struct KeyHeader {
    uint32_t rootNode = 1;
    uint32_t entryCount = 0;
    uint32_t nodeCount = 1;
    uint32_t lastLeaf = 1;
    uint32_t lastRecord = 0;
    uint32_t firstRecord = 0;
    uint32_t freeNode = 0;
    uint8_t keyAttributes = 0;
    uint8_t entriesPerNode = 0;
    uint8_t componentCount = 0;
    uint16_t entryLength = 0;
    uint16_t treeDepth = 1;

    uint32_t keyLength() const { return entryLength >= 4 ? entryLength - 4u : 0u; }
    friend bool operator==(const KeyHeader&, const KeyHeader&) = default;
};

// Reads the 35 header bytes at `bytes`.
KeyHeader decodeKeyHeader(const uint8_t* bytes);
// Writes the 35 header bytes at `bytes`; nothing after them is touched.
void encodeKeyHeader(const KeyHeader& header, uint8_t* bytes);

// Entries that fit the 499 bytes of a node: 499 / entryLength.
uint8_t entriesPerNodeFor(uint16_t entryLength);

// The header of an empty key file: root, last leaf and node count 1, depth 1,
// counts and record numbers 0, with the key's geometry and attributes.
KeyHeader emptyKeyHeader(uint8_t keyAttributes, uint8_t componentCount, uint32_t keyLength);
// Puts the counters of `header` back to those of an empty key file and keeps
// its geometry and attributes.
void resetToEmpty(KeyHeader& header);

// The header attribute bits of a key control block: index, duplicates (also
// set for an index, which never refuses duplicates), case-insensitive, and
// keep-nulls unless the key leaves null entries out.
uint8_t keyHeaderAttributes(const Drv_KCB& key);

// 0 when the header can describe a key file, else VDL_E_BAD_KEY (46): an
// entry length outside 4..249, an entries-per-node below 2 or more than
// the node holds, a node count of 0 or beyond what 32-bit offsets reach, a root,
// last leaf or free node above the node count (root and last leaf also not
// 0), a depth of 0 or above the node count, more entries than the nodes can
// hold.
int32_t validateKeyHeader(const KeyHeader& header);

}  // namespace vdl::keys
