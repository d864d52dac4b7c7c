// A white-box check of a key tree: reads every node reachable from the root
// level by level and reports each broken rule it meets. It never throws for
// damage and never reads outside the store; a node met twice stops the
// walk of that level.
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

// Checks: the header can describe a key file; every node's links, entry
// count (1 to entries-per-node, the root of an empty key excepted) and
// level are right; each level is doubly linked in the order its parents
// list it; every child names its parent; every branch entry is an upper
// bound of its child's key values; the leaves hold the entries in key order
// (no equal key values in a unique key); the header's entry count, last
// leaf, first and last record match the leaves; the free list is finite and
// holds no node of the tree. With `liveRecords`, every entry's record number
// must be in the set and every record of the set must have exactly one entry.
std::vector<TreeProblem> checkTree(NodeStore& store, const std::set<uint32_t>* liveRecords = nullptr);

}  // namespace vdl::keys
