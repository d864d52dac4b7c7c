// Taking an entry out of a key tree.
//
// The entry leaves its leaf; when it was the leaf's highest, the parent's
// entry for the leaf takes the new highest key value (levels further up
// keep theirs, which stay valid upper bounds). A node that loses its last
// entry is unlinked from its neighbours, cleared and put on the free list,
// and its entry leaves the parent the same way. Nodes are not merged. When
// the key becomes empty the root is left as an empty leaf of depth 1. The
// header's counts and end records are kept and written when done.
#pragma once

#include <cstdint>

#include "keys/btree_search.h"
#include "keys/btree_store.h"
#include "keys/key_node.h"

namespace vdl::keys {

// Removes the entry equal to `entry` (key value and record number; a record
// number of 0 takes the first entry of that key value). False, with nothing
// written, when there is no such entry.
bool removeEntry(NodeStore& store, const uint8_t* entry);

// Removes the entry at `position` (status found), its node in `buffer`.
void removeAt(NodeStore& store, const KeyPosition& position, KeyNode& buffer);

}  // namespace vdl::keys
