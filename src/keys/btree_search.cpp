/*
 * Finds entries in a key tree and walks its leaves. searchEntry goes down from the root, moving
 * right along a level when a node has nothing at or above the value, and ends at a match or at the
 * place where the entry would go. The other lookups start from one end of the leaf chain or from a
 * position already found. Stepping needs a position together with the buffer holding its node, and
 * replaces both when it crosses to a neighbour. Searches and ordinal walks charge a NodeBudget, so
 * a cycle of links ends in an error.
 */
#include "keys/btree_search.h"

#include <algorithm>

#include "common/le.h"
#include "keys/key_value.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::keys {

namespace {

[[noreturn]] void damaged(const char* what) { throw Error(VDL_E_BAD_KEY, what); }

// Levels count from 0 at the root: with a depth of 3, levels 0 and 1 are branches and level 2
// holds the leaves.
bool isBranchLevel(const KeyHeader& h, uint32_t level) { return level + 1u < h.treeDepth; }

KeyPosition at(uint32_t node, const KeyNode& buffer, size_t index, uint32_t status) {
    KeyPosition p;
    p.status = status;
    p.node = node;
    p.index = static_cast<uint16_t>(index);
    p.recordNumber = index < buffer.count() ? buffer.number(index) : 0;
    return p;
}

// Reads a leaf that a walk steps into; linked leaves are never empty.
void loadLinkedLeaf(NodeStore& store, uint32_t n, KeyNode& buffer) {
    store.loadNode(n, buffer, false);
    if (buffer.empty()) damaged("empty key leaf in the leaf chain");
}

// The leftmost leaf, reached through the first entry of every branch.
uint32_t firstLeaf(NodeStore& store, KeyNode& buffer) {
    const KeyHeader& h = store.header();
    uint32_t n = h.rootNode;
    for (uint32_t level = 0;; ++level) {
        bool branch = isBranchLevel(h, level);
        store.loadNode(n, buffer, branch);
        if (!branch) return n;
        if (buffer.empty()) damaged("empty key branch node");
        n = buffer.number(0);
    }
}

// The first index of the node whose key value is not below the entry's, by
// halving (a node's entries are in key order): the linear walk below then
// starts there instead of comparing every lower entry.
size_t firstNotBelow(const KeyNode& buffer, const uint8_t* entry, size_t keyLength) {
    size_t low = 0;
    // A count above the capacity gives an empty range, so the halving reads no entry.
    size_t high = buffer.count() <= buffer.capacity() ? buffer.count() : 0;
    // In 10, 20, 20, 30 a search for 20 probes index 2, then 1, then 0, and returns 1, the first
    // of the equal values.
    while (low < high) {
        size_t middle = low + (high - low) / 2u;
        if (compareEntryKeys(buffer.entry(middle), entry, keyLength) < 0)
            low = middle + 1u;
        else
            high = middle;
    }
    return low;
}

}  // namespace

NodeBudget::NodeBudget(const NodeStore& store) {
    const uint64_t stored = store.blockCount() > 0 ? store.blockCount() - 1u : 0u;  // block 0 is the header
    // The smaller count wins: a header claiming 1000 nodes over 11 blocks allows 10 steps.
    left_ = static_cast<uint32_t>(std::min<uint64_t>(store.header().nodeCount, stored));
}

void NodeBudget::spend() {
    if (left_ == 0) damaged("key walk read more nodes than the tree has");
    --left_;
}

KeyPosition searchEntry(NodeStore& store, const uint8_t* entry, bool anyRecord, KeyNode& buffer) {
    const KeyHeader& h = store.header();
    const size_t keyLength = h.keyLength();
    if (h.entryCount == 0) {
        buffer.clear();
        KeyPosition p;
        p.status = kPositionPastEnd;
        p.node = h.rootNode;
        return p;
    }
    const uint32_t wanted = le::u32(entry);
    const bool anyMatch = anyRecord || wanted == 0;
    NodeBudget budget(store);
    uint32_t n = h.rootNode;
    uint32_t level = 0;
    bool branch = isBranchLevel(h, level);
    store.loadNode(n, buffer, branch);
    size_t i = firstNotBelow(buffer, entry, keyLength);
    for (;;) {
        if (i < buffer.count()) {
            int cmp = compareEntryKeys(buffer.entry(i), entry, keyLength);
            if (cmp < 0) {
                ++i;
                continue;
            }
            // A separator equal to the value is descended too, because equal values may start
            // under it and run on into leaves to its right.
            if (branch) {
                uint32_t child = buffer.number(i);
                budget.spend();
                n = child;
                branch = isBranchLevel(h, ++level);
                store.loadNode(n, buffer, branch);
                i = firstNotBelow(buffer, entry, keyLength);
                continue;
            }
            if (cmp > 0) return at(n, buffer, i, kPositionAfter);
            uint32_t record = buffer.number(i);
            if (anyMatch || record == wanted) return at(n, buffer, i, kPositionFound);
            // Equal values are ordered by record number. Looking for record 5 among 3 and 7 passes
            // 3 and stops at 7, the index where 5 would be inserted.
            if (record > wanted) return at(n, buffer, i, kPositionAfter);
            ++i;
            continue;
        }
        uint32_t next = buffer.next();
        if (next == 0) break;
        budget.spend();
        n = next;
        store.loadNode(n, buffer, branch);
        i = firstNotBelow(buffer, entry, keyLength);
    }
    // Greater than every entry: the place after the last leaf's last entry.
    if (!branch && n != h.lastLeaf) damaged("leaf chain does not end at the last leaf");
    // Running off the right end of a branch level skips the levels below: with root separators 30
    // and 60, a search for 70 goes straight to the last leaf.
    if (n != h.lastLeaf) {
        n = h.lastLeaf;
        store.loadNode(n, buffer, false);
        if (buffer.next() != 0) damaged("last key leaf has a right neighbour");
    }
    return at(n, buffer, buffer.count(), kPositionPastEnd);
}

bool firstEntry(NodeStore& store, KeyPosition& position, KeyNode& buffer) {
    position = {};
    if (store.header().entryCount == 0) return false;
    uint32_t n = firstLeaf(store, buffer);
    if (buffer.empty()) damaged("first key leaf is empty");
    position = at(n, buffer, 0, kPositionFound);
    return true;
}

bool lastEntry(NodeStore& store, KeyPosition& position, KeyNode& buffer) {
    position = {};
    const KeyHeader& h = store.header();
    if (h.entryCount == 0) return false;
    loadLinkedLeaf(store, h.lastLeaf, buffer);
    position = at(h.lastLeaf, buffer, buffer.count() - 1u, kPositionFound);
    return true;
}

// At the end of the chain this returns false with position and buffer untouched. No budget is
// charged, so a caller's loop needs its own bound, as hasDuplicate has.
bool stepForward(NodeStore& store, KeyPosition& position, KeyNode& buffer) {
    if (position.index + 1u < buffer.count()) {
        position = at(position.node, buffer, position.index + 1u, kPositionFound);
        return true;
    }
    uint32_t next = buffer.next();
    if (next == 0) return false;
    loadLinkedLeaf(store, next, buffer);
    position = at(next, buffer, 0, kPositionFound);
    return true;
}

bool stepBackward(NodeStore& store, KeyPosition& position, KeyNode& buffer) {
    // A past-end position is accepted: with 4 entries, index 4 steps back to 3.
    if (position.index > 0 && position.index <= buffer.count()) {
        position = at(position.node, buffer, position.index - 1u, kPositionFound);
        return true;
    }
    uint32_t previous = buffer.previous();
    if (previous == 0) return false;
    loadLinkedLeaf(store, previous, buffer);
    position = at(previous, buffer, buffer.count() - 1u, kPositionFound);
    return true;
}

KeyPosition entryAtOrdinal(NodeStore& store, uint32_t n, KeyNode& buffer) {
    const KeyHeader& h = store.header();
    if (h.entryCount == 0) throw Error(VDL_E_END);
    // Ordinals start at 1; 0 is taken as 1, and a number at or above the count gives the last
    // entry without walking the chain.
    if (n == 0) n = 1;
    if (n >= h.entryCount) {
        loadLinkedLeaf(store, h.lastLeaf, buffer);
        return at(h.lastLeaf, buffer, buffer.count() - 1u, kPositionFound);
    }
    NodeBudget budget(store);
    uint32_t node = firstLeaf(store, buffer);
    uint32_t before = 0;  // entries in the leaves left of `node`
    for (;;) {
        if (buffer.empty()) damaged("empty key leaf in the leaf chain");
        // With leaves of 3 and 4 entries, n = 5 skips the first leaf and lands at index 5 - 3 - 1
        // = 1 of the second.
        if (n <= before + buffer.count()) return at(node, buffer, n - before - 1u, kPositionFound);
        before += buffer.count();
        node = buffer.next();
        if (node == 0) damaged("key leaves hold fewer entries than the header counts");
        budget.spend();
        store.loadNode(node, buffer, false);
    }
}

uint32_t ordinalOf(NodeStore& store, const KeyPosition& position) {
    const KeyHeader& h = store.header();
    // A separate buffer keeps the caller's loaded node intact. The result reverses entryAtOrdinal:
    // index 1 behind a leaf of 3 entries gives 3 + 1 + 1 = 5.
    KeyNode buffer(h);
    NodeBudget budget(store);
    uint32_t node = firstLeaf(store, buffer);
    uint32_t before = 0;
    while (node != position.node) {
        before += buffer.count();
        node = buffer.next();
        if (node == 0) damaged("position is not on a key leaf");
        budget.spend();
        store.loadNode(node, buffer, false);
    }
    return before + position.index + 1u;
}

}  // namespace vdl::keys
