// Writing a key tree bottom-up from entries that come in key order: every
// node full except the last of each level, nothing searched or split.
//
// The levels are planned first. The leaves hold the entries, ceil(entries
// / P) nodes of them (at least one), P being the header's entriesPerNode;
// each level above holds one entry per node of the level below, in
// ceil(that / P) nodes, up to the level of one node, the root. Nodes are
// numbered from the top: the root is node 1, each lower level's nodes
// follow in order, so the leaves come last and the last leaf is the
// highest node number.
//
// Node i of a level of N nodes starting at node F links to F + i - 1 (i >
// 0) and F + i + 1 (i < N - 1); its parent is the first node of the level
// above plus i / P (0 for the root). A branch entry is a child's node
// number with the key value of the child's last entry. An empty tree is one
// empty leaf, the root. Block 0 (the header and zeros) is written last.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "keys/key_header.h"

namespace vdl::table {

struct LevelPlan {
    uint64_t entries = 0;
    uint32_t nodes = 0;
    uint32_t firstNode = 0;
};

// The levels from the leaves up, numbered from the top. Throws Error(46)
// for an entriesPerNode below 2 and Error(5) when the tree would need more
// nodes than a key file can hold.
std::vector<LevelPlan> planLevels(uint64_t entries, uint8_t entriesPerNode);

// Where the leaf entries come from: the next entry in key order (entry
// length bytes), or nullptr after the last.
using EntrySource = std::function<const uint8_t*()>;
// Told of every pair of adjacent leaf entries with equal key values, in
// order: the record numbers of the earlier and the later entry.
using DuplicateSink = std::function<void(uint32_t earlier, uint32_t later)>;

// Writes the tree of `entries` entries into the empty file behind `handle`
// (nodes from block 1, then block 0) and answers the header written: the
// geometry and attributes of `geometry`, root 1, the entry count, node
// count and last leaf, the first and last entry's record numbers, no free
// nodes and the depth. With `duplicates`, adjacent equal key values are
// handed to it. Throws Error with the C library error number, 329 for a
// short write, or 330 when the source ends before `entries`.
keys::KeyHeader writeTree(int handle, const keys::KeyHeader& geometry, uint64_t entries, const EntrySource& source,
                          const DuplicateSink* duplicates);

}  // namespace vdl::table
