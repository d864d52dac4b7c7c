// Adding an entry to a key tree.
//
// A full node first passes one entry to a neighbour on the same level that
// has room, left before right. Only when neither has room does it split: at
// the right end of a level (an append beyond every entry) the new node
// starts empty on the right, so ascending inserts fill nodes completely;
// anywhere else the new node takes the lower half on the left. The new
// node's separator (its highest key value) goes into the parent, which may
// split in turn, up to a new root. A node whose highest entry changes
// carries the new value up to its parent's entry for it, and on up as long
// as that entry is its parent's last. The header's entry count, first and
// last record and last leaf are kept, and the header is written when the
// insert is done.
#pragma once

#include <cstdint>

#include "keys/btree_search.h"
#include "keys/btree_store.h"
#include "keys/key_node.h"

namespace vdl::keys {

// How an insert writes. When a new highest value is carried up and a
// parent's entry already holds it, the parent is left unwritten by default
// (the carry goes on above it all the same, so the file ends with the very
// same bytes). Tests turn the skip off to compare with the plain path,
// which writes every parent it passes.
struct InsertOptions {
    bool skipUnchangedParents = true;
};

// True when the key holds an entry with the key value of `entry` under a
// record number other than `ownRecord` (0 when the record is new). Reads
// only; a unique key refuses such an entry with 40.
bool hasDuplicate(NodeStore& store, const uint8_t* entry, uint32_t ownRecord = 0);

// Adds `entry` (record number + key value). For a key without the
// duplicates attribute, an existing equal key value answers Error(40)
// before anything is written; so does the very same entry already present.
void insertEntry(NodeStore& store, const uint8_t* entry, const InsertOptions& options = {});

// Adds `entry` at `position`, found by searchEntry for this entry with its
// node in `buffer`. No duplicate test is made here.
void insertAt(NodeStore& store, const KeyPosition& position, KeyNode& buffer, const uint8_t* entry,
              const InsertOptions& options = {});

}  // namespace vdl::keys
