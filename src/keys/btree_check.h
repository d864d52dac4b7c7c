// A white-box check of a key tree: reads every node reachable from the root
// level by level and reports each broken rule it meets. It never throws for
// damage and never reads outside the store; a node met twice, or one that
// cannot be read, ends the walk of the levels.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "keys/btree_store.h"

namespace vdl::keys {

struct TreeProblem {
    uint32_t node;  // node concerned, 0 for the header
    std::string text;
};

// Checks: the header can describe a key file; every node can be read, its
// entry count is 1 to entries-per-node (the root of an empty key excepted)
// and its links and child numbers stay within the node count; no node is
// reached twice; each level is doubly linked in the order its parents list
// it; every child names its parent; the leaves hold the entries in key
// order (key value bytes, then record number; no equal key values in a
// unique key); the header's entry count, last leaf, first and last record
// match the leaves; the free list is finite and holds no node of the tree.
// With `liveRecords`, every entry's record number must be in the set and
// every record of the set must have exactly one entry.
//
// The separators are held to what searches rely on, and no more: a branch
// entry's key value is not below any key value in the leaves under its
// child. A search descends into the first entry not below the value it
// looks for and then walks right along the level; an entry below a value
// under it sends the search past that value. After removals a separator
// may stay above everything under it (removal lowers only the separator
// right above a changed leaf or emptied node), and the entries of a branch
// need not be in order among themselves; trees like these are sound and are
// not reported.
std::vector<TreeProblem> checkTree(NodeStore& store, const std::set<uint32_t>* liveRecords = nullptr);

}  // namespace vdl::keys
