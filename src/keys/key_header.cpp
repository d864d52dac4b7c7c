/*
 * Converts the key header between its stored bytes and a struct, derives the values of a new
 * header and checks one for consistency. Decoding accepts whatever the bytes say, so the node
 * stores validate a decoded header before they use it. For an empty key file they reset the tree
 * fields of a given geometry and then encode it.
 */
#include "keys/key_header.h"

#include "common/le.h"
#include "keys/key_value.h"
#include "vdl/codes.h"

namespace vdl::keys {

// The read order is the stored layout and must match encodeKeyHeader() field for field: seven
// 4-byte fields, three single bytes and two 2-byte fields make 35 bytes.
KeyHeader decodeKeyHeader(const uint8_t* bytes) {
    le::Reader in({bytes, kKeyHeaderSize});
    KeyHeader h;
    h.rootNode = in.u32();
    h.entryCount = in.u32();
    h.nodeCount = in.u32();
    h.lastLeaf = in.u32();
    h.lastRecord = in.u32();
    h.firstRecord = in.u32();
    h.freeNode = in.u32();
    h.keyAttributes = in.u8();
    h.entriesPerNode = in.u8();
    h.componentCount = in.u8();
    h.entryLength = in.u16();
    h.treeDepth = in.u16();
    return h;
}

void encodeKeyHeader(const KeyHeader& h, uint8_t* bytes) {
    le::Writer out({bytes, kKeyHeaderSize});
    out.u32(h.rootNode);
    out.u32(h.entryCount);
    out.u32(h.nodeCount);
    out.u32(h.lastLeaf);
    out.u32(h.lastRecord);
    out.u32(h.firstRecord);
    out.u32(h.freeNode);
    out.u8(h.keyAttributes);
    out.u8(h.entriesPerNode);
    out.u8(h.componentCount);
    out.u16(h.entryLength);
    out.u16(h.treeDepth);
}

uint8_t entriesPerNodeFor(uint16_t entryLength) {
    if (entryLength == 0) return 0;
    size_t n = kNodeEntryArea / entryLength;
    // The count is stored in one byte, so it stops at 255 instead of wrapping.
    return static_cast<uint8_t>(n > 255 ? 255 : n);
}

KeyHeader emptyKeyHeader(uint8_t keyAttributes, uint8_t componentCount, uint32_t keyLength) {
    KeyHeader h;
    h.keyAttributes = keyAttributes;
    h.componentCount = componentCount;
    // The 4 bytes added hold the entry's record number: a key length of 10 gives entries of 14
    // bytes.
    h.entryLength = static_cast<uint16_t>(keyLength + 4);
    h.entriesPerNode = entriesPerNodeFor(h.entryLength);
    return h;
}

void resetToEmpty(KeyHeader& h) {
    h.rootNode = 1;
    h.entryCount = 0;
    h.nodeCount = 1;
    h.lastLeaf = 1;
    h.lastRecord = 0;
    h.firstRecord = 0;
    h.freeNode = 0;
    h.treeDepth = 1;
}

uint8_t keyHeaderAttributes(const Drv_KCB& key) {
    uint8_t bits = 0;
    bool index = (key.keyAttributes & VDL_KA_INDEX) != 0;
    // An index is marked as having duplicates even when the key block does not set that attribute.
    if (index) bits |= kKeyAttrIndex | kKeyAttrDuplicates;
    if (key.keyAttributes & VDL_KA_DUPLICATES) bits |= kKeyAttrDuplicates;
    if (key.keyAttributes & VDL_KA_NOCASE) bits |= kKeyAttrNoCase;
    if (!excludesNulls(key)) bits |= kKeyAttrKeepNulls;
    return bits;
}

int32_t validateKeyHeader(const KeyHeader& h) {
    if (h.entryLength < kMinEntryLength || h.entryLength > kMaxEntryLength) return VDL_E_BAD_KEY;
    // A node of one entry could never split: the new root a split makes
    // would be full at once, and the split would go on making roots.
    if (h.entriesPerNode < 2 || size_t{h.entriesPerNode} * h.entryLength > kNodeEntryArea) return VDL_E_BAD_KEY;
    if (h.nodeCount == 0 || h.nodeCount > kMaxNodeNumber) return VDL_E_BAD_KEY;
    if (h.rootNode == 0 || h.rootNode > h.nodeCount) return VDL_E_BAD_KEY;
    if (h.lastLeaf == 0 || h.lastLeaf > h.nodeCount) return VDL_E_BAD_KEY;
    if (h.freeNode > h.nodeCount || (h.freeNode != 0 && h.freeNode == h.rootNode)) return VDL_E_BAD_KEY;
    // Each level needs at least one node, so 3 nodes cannot form a tree of depth 4.
    if (h.treeDepth == 0 || h.treeDepth > h.nodeCount) return VDL_E_BAD_KEY;
    if (uint64_t{h.entryCount} > uint64_t{h.nodeCount} * h.entriesPerNode) return VDL_E_BAD_KEY;
    return 0;
}

}  // namespace vdl::keys
