// Finding entries in a key tree and moving between them.
//
// A KeyPosition names one place in the leaf level: a node and an index in
// it. The node's image is kept by the caller in a KeyNode buffer handed to
// every call, so stepping from a position works on that copy and reads a
// node only when it leaves it. Every walk counts the nodes it reads and
// gives up with Error(46) once it has read more than the tree has nodes, so
// a cycle in the links ends as damage instead of a hang.
#pragma once

#include <cstdint>

#include "keys/btree_store.h"
#include "keys/key_node.h"

namespace vdl::keys {

// KeyPosition.status values.
constexpr uint32_t kPositionFound = 0;    // an entry matching the search entry
constexpr uint32_t kPositionAfter = 1;    // the first entry greater than it
constexpr uint32_t kPositionPastEnd = 2;  // greater than every entry

struct KeyPosition {
    uint32_t status = 0;
    uint32_t recordNumber = 0;  // number of the entry at the position, 0 past the end
    uint32_t node = 0;          // node holding the position
    uint16_t index = 0;         // entry index in it (past the end: its entry count)
    friend bool operator==(const KeyPosition&, const KeyPosition&) = default;
};

// Finds where `entry` (record number + key value) is or would go. Entries
// compare by key value, then by record number; with anyRecord set, or a
// record number of 0 in `entry`, the first entry with an equal key value
// matches. Past the end the position is on the last leaf with index equal
// to its entry count. `buffer` receives the position's node.
KeyPosition searchEntry(NodeStore& store, const uint8_t* entry, bool anyRecord, KeyNode& buffer);

// The first / last entry of the key; false (position cleared) when empty.
bool firstEntry(NodeStore& store, KeyPosition& position, KeyNode& buffer);
bool lastEntry(NodeStore& store, KeyPosition& position, KeyNode& buffer);

// Moves to the following / preceding entry in key order, reading the
// neighbour leaf into `buffer` when the position leaves its node. False
// (position unchanged) when there is none. `buffer` holds position.node.
bool stepForward(NodeStore& store, KeyPosition& position, KeyNode& buffer);
bool stepBackward(NodeStore& store, KeyPosition& position, KeyNode& buffer);

// The n-th entry in key order, counted from 1; an n of the entry count or
// more gives the last entry. Error(33) for an empty key, Error(46) when the
// leaves hold fewer entries than the header counts.
KeyPosition entryAtOrdinal(NodeStore& store, uint32_t n, KeyNode& buffer);

// The 1-based place in key order of the entry at `position`.
uint32_t ordinalOf(NodeStore& store, const KeyPosition& position);

// Bounds a walk: at most as many node reads as the tree can have nodes,
// which is its node count but never more than the nodes the store holds
// (a damaged header may claim millions of nodes for a file of three, and a
// cycle would then be walked millions of times before it is noticed).
class NodeBudget {
public:
    explicit NodeBudget(const NodeStore& store);
    void spend();

private:
    uint32_t left_;
};

}  // namespace vdl::keys
