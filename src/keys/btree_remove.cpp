/*
 * Removal runs from the leaf upward. A search finds the entry and leaves its node loaded, removeAt
 * passes both to take, and take calls itself on the parent level when a node runs empty, ending at
 * a node that still has entries or at the root. Nodes are written as they change, while end
 * records, last leaf, depth and count change in the store's shared header, which is written last.
 * Position and buffer must come from the same search, with no tree change in between.
 */
#include "keys/btree_remove.h"

#include <cstring>

#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::keys {

namespace {

[[noreturn]] void damaged(const char* what) { throw Error(VDL_E_BAD_KEY, what); }

class Remover {
public:
    explicit Remover(NodeStore& store) : store_(store), h_(store.header()) {}

    // Takes entry idx out of node n (image in `node`) at `level`.
    void take(uint32_t n, KeyNode& node, size_t idx, uint32_t level) {
        if (idx >= node.count()) damaged("key entry to remove is beyond the node");
        const bool branch = level + 1u < h_.treeDepth;
        // Tested before the removal, since node.remove lowers the count this compares with.
        const bool wasLast = idx + 1u == node.count();
        node.remove(idx);

        if (!node.empty()) {
            store_.writeNode(n, node);
            if (!branch) {
                if (idx == 0 && node.previous() == 0) h_.firstRecord = node.number(0);
                if (wasLast && node.next() == 0) h_.lastRecord = node.number(node.count() - 1u);
            }
            if (wasLast && level > 0) {
                KeyNode parent(h_);
                int i = 0;
                uint32_t p = loadParent(node, n, parent, i);
                // Only the key bytes after the 4-byte child number are replaced, so the entry
                // still points to n. With leaf values 10, 20, 30 under separator 30, removing 30
                // lowers the separator to 20.
                std::memcpy(parent.entry(static_cast<size_t>(i)) + 4, node.lastEntry() + 4, h_.keyLength());
                store_.writeNode(p, parent);
            }
            return;
        }

        if (level == 0) {
            // The root lost its last entry: the key is empty.
            if (n != h_.rootNode) damaged("key node level does not match the root");
            store_.writeNode(n, node);
            return;
        }
        const uint32_t previous = node.previous();
        const uint32_t next = node.next();
        if (previous != 0) {
            NodeHeader left = store_.readNodeHeader(previous);
            left.nextNode = next;
            store_.writeNodeHeader(previous, left);
        }
        if (next != 0) {
            NodeHeader right = store_.readNodeHeader(next);
            right.previousNode = previous;
            store_.writeNodeHeader(next, right);
        }
        if (!branch) {
            KeyNode neighbour(h_);
            // In an intact tree the last leaf lacks a left neighbour only when it is the sole
            // leaf; the root number then stands in until removeAt resets the empty key.
            if (h_.lastLeaf == n) h_.lastLeaf = previous != 0 ? previous : h_.rootNode;
            if (previous == 0) {
                h_.firstRecord = 0;
                if (next != 0) {
                    store_.loadNode(next, neighbour, false);
                    if (!neighbour.empty()) h_.firstRecord = neighbour.number(0);
                }
            }
            if (next == 0) {
                h_.lastRecord = 0;
                if (previous != 0) {
                    store_.loadNode(previous, neighbour, false);
                    if (!neighbour.empty()) h_.lastRecord = neighbour.number(neighbour.count() - 1u);
                }
            }
        }
        KeyNode parent(h_);
        int i = 0;
        uint32_t p = loadParent(node, n, parent, i);
        // The parent's entry is located first, so a broken parent link throws before n goes to the
        // free list.
        store_.release(n);
        take(p, parent, static_cast<size_t>(i), level - 1u);
    }

private:
    uint32_t loadParent(const KeyNode& node, uint32_t n, KeyNode& parent, int& index) {
        if (n == h_.rootNode) damaged("key node level does not match the root");
        uint32_t p = node.parent();
        if (p == 0) damaged("key node without a parent below the root");
        store_.loadNode(p, parent, true);
        index = parent.findChild(n);
        if (index < 0) damaged("key parent holds no entry for its child");
        return p;
    }

    NodeStore& store_;
    KeyHeader& h_;
};

}  // namespace

bool removeEntry(NodeStore& store, const uint8_t* entry) {
    const KeyHeader& h = store.header();
    if (h.entryCount == 0) return false;
    KeyNode buffer(h);
    KeyPosition p = searchEntry(store, entry, false, buffer);
    if (p.status != kPositionFound) return false;
    removeAt(store, p, buffer);
    return true;
}

void removeAt(NodeStore& store, const KeyPosition& position, KeyNode& buffer) {
    KeyHeader& h = store.header();
    if (h.entryCount == 0 || position.status != kPositionFound) damaged("no key entry at the position to remove");
    Remover(store).take(position.node, buffer, position.index, h.treeDepth - 1u);
    // When the count drops from 1 to 0, the root may still have been a branch; writing a blank
    // node there and setting depth 1 turns the same node number into a leaf.
    if (--h.entryCount == 0) {
        // Nothing left: the root becomes an empty leaf again.
        KeyNode root(h);
        store.writeNode(h.rootNode, root);
        h.treeDepth = 1;
        h.lastLeaf = h.rootNode;
        h.firstRecord = 0;
        h.lastRecord = 0;
    }
    store.writeHeader();
}

}  // namespace vdl::keys
