#include "keys/btree_insert.h"

#include <algorithm>

#include <array>
#include <cstring>

#include "common/le.h"
#include "keys/key_value.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::keys {

namespace {

[[noreturn]] void damaged(const char* what) { throw Error(VDL_E_BAD_KEY, what); }

class Inserter {
public:
    Inserter(NodeStore& store, const InsertOptions& options) : store_(store), h_(store.header()), options_(options) {}

    // Puts entry e into node n (image in `node`) at index idx. `level` is
    // the node's level, 0 for the root.
    void place(uint32_t n, KeyNode& node, size_t idx, const uint8_t* e, uint32_t level) {
        if (idx > node.count()) damaged("key insert position beyond the node");
        if (!node.full()) {
            node.insert(idx, e);
            store_.writeNode(n, node);
            afterPlacing(n, node, idx, e, level);
            if (idx + 1u == node.count()) carryUp(n, node, level);
            return;
        }
        if (shiftLeft(n, node, idx, e, level) || shiftRight(n, node, idx, e, level)) return;
        split(n, node, idx, e, level);
    }

private:
    using EntryCopy = std::array<uint8_t, kMaxEntryLength>;

    bool branchLevel(uint32_t level) const { return level + 1u < h_.treeDepth; }

    void setParent(uint32_t child, uint32_t parent) {
        NodeHeader header = store_.readNodeHeader(child);
        header.parentNode = parent;
        store_.writeNodeHeader(child, header);
    }

    // The parent of node n at `level` (> 0), named by n's parent link `p`,
    // and the index of its entry for n.
    uint32_t loadParent(uint32_t p, uint32_t n, uint32_t level, KeyNode& parentNode, int& index) {
        if (level == 0 || n == h_.rootNode) damaged("key node level does not match the root");
        if (p == 0) damaged("key node without a parent below the root");
        store_.loadNode(p, parentNode, true);
        index = parentNode.findChild(n);
        if (index < 0) damaged("key parent holds no entry for its child");
        return p;
    }

    // Bookkeeping once e sits at idx in node n: a child's parent link, or
    // the key's first and last record.
    void afterPlacing(uint32_t n, const KeyNode& node, size_t idx, const uint8_t* e, uint32_t level) {
        if (branchLevel(level)) {
            setParent(le::u32(e), n);
            return;
        }
        if (idx == 0 && node.previous() == 0) h_.firstRecord = node.number(0);
        if (idx + 1u == node.count() && node.next() == 0) h_.lastRecord = node.number(idx);
    }

    // Node n has a new highest entry: its key value goes into the parent's
    // entry for n, and on up while the entry just set is its parent's last
    // (then n's subtree ends the parent's, so the parent's highest value
    // is the new one too). Where the entry is not the parent's last, the
    // levels above already bound a value right of n that is not below the
    // new one, and the carry stops.
    //
    // A parent whose entry already holds the value is not written again,
    // but the carry goes on past it, since an equal entry says nothing of
    // the levels above: after removals a separator can stand above all
    // that is under it (a removal lowers only the separator right above
    // the node it shrank) while the level above holds the lower, true
    // highest value. Stopping at the equal entry would leave that level
    // below the new entry, and searches would pass the entry by.
    void carryUp(uint32_t n, const KeyNode& node, uint32_t level) {
        const size_t keyLength = h_.keyLength();
        EntryCopy value{};
        std::memcpy(value.data(), node.lastEntry(), h_.entryLength);
        uint32_t parentOf = node.parent();
        while (level > 0) {
            KeyNode parent(h_);
            int i = 0;
            uint32_t p = loadParent(parentOf, n, level, parent, i);
            uint8_t* separator = parent.entry(static_cast<size_t>(i)) + 4;
            if (!options_.skipUnchangedParents || std::memcmp(separator, value.data() + 4, keyLength) != 0) {
                std::memcpy(separator, value.data() + 4, keyLength);
                store_.writeNode(p, parent);
            }
            if (static_cast<size_t>(i) + 1u != parent.count()) return;
            n = p;
            parentOf = parent.parent();
            --level;
        }
    }

    // A full node passes one entry to a left neighbour with room: e itself
    // when it belongs first, else the node's first entry. A separator that
    // would lead the node is not moved off it.
    bool shiftLeft(uint32_t n, KeyNode& node, size_t idx, const uint8_t* e, uint32_t level) {
        const uint32_t left = node.previous();
        if (left == 0 || idx >= node.count() || (branchLevel(level) && idx == 0)) return false;
        if (store_.readNodeHeader(left).entryCount >= h_.entriesPerNode) return false;
        EntryCopy moved{};
        if (idx == 0) {
            std::memcpy(moved.data(), e, h_.entryLength);
        } else {
            std::memcpy(moved.data(), node.entry(0), h_.entryLength);
            node.remove(0);
            node.insert(idx - 1u, e);
            store_.writeNode(n, node);
            afterPlacing(n, node, idx - 1u, e, level);
        }
        KeyNode neighbour(h_);
        store_.loadNode(left, neighbour, branchLevel(level));
        if (neighbour.full()) damaged("key node header and node disagree");
        place(left, neighbour, neighbour.count(), moved.data(), level);
        return true;
    }

    // A full node passes one entry to a right neighbour with room: e itself
    // when it belongs after every entry, else the node's last entry, whose
    // going lowers the node's highest key value.
    bool shiftRight(uint32_t n, KeyNode& node, size_t idx, const uint8_t* e, uint32_t level) {
        const uint32_t right = node.next();
        if (right == 0) return false;
        if (store_.readNodeHeader(right).entryCount >= h_.entriesPerNode) return false;
        EntryCopy moved{};
        if (idx >= node.count()) {
            std::memcpy(moved.data(), e, h_.entryLength);
        } else {
            std::memcpy(moved.data(), node.lastEntry(), h_.entryLength);
            node.remove(node.count() - 1u);
            node.insert(idx, e);
            store_.writeNode(n, node);
            afterPlacing(n, node, idx, e, level);
            carryUp(n, node, level);
        }
        KeyNode neighbour(h_);
        store_.loadNode(right, neighbour, branchLevel(level));
        if (neighbour.full()) damaged("key node header and node disagree");
        place(right, neighbour, 0, moved.data(), level);
        return true;
    }

    void split(uint32_t n, KeyNode& node, size_t idx, const uint8_t* e, uint32_t level) {
        const bool branch = branchLevel(level);
        if (level == 0) {
            // The root splits: a new root above it points to it alone.
            if (n != h_.rootNode) damaged("key node level does not match the root");
            if (h_.treeDepth >= h_.nodeCount + 1u || h_.treeDepth == UINT16_MAX) damaged("key tree too deep");
            KeyNode root(h_);
            uint32_t r = store_.allocate(root);
            root.append(node.lastEntry());
            root.setNumber(0, n);
            store_.writeNode(r, root);
            node.setParent(r);
            h_.rootNode = r;
            ++h_.treeDepth;
            level = 1;
        }
        KeyNode fresh(h_);
        uint32_t m = store_.allocate(fresh);
        const uint32_t parent = node.parent();
        const bool append = idx == node.count() && node.next() == 0;
        std::array<uint8_t, kMaxEntryLength> separator{};
        if (append) {
            // Right end of the level: the new node starts on the right with e.
            fresh.setPrevious(n);
            fresh.setParent(parent);
            node.setNext(m);
            fresh.insert(0, e);
            store_.writeNode(n, node);
            store_.writeNode(m, fresh);
            if (!branch && h_.lastLeaf == n) h_.lastLeaf = m;
            afterPlacing(m, fresh, 0, e, level);
        } else {
            // The new node takes the lower half, on the left.
            const uint32_t previous = node.previous();
            const size_t half = node.count() / 2u;
            fresh.setPrevious(previous);
            fresh.setNext(n);
            fresh.setParent(parent);
            node.moveFirstEntriesTo(fresh, half);
            node.setPrevious(m);
            const bool intoOld = idx > half;
            KeyNode& target = intoOld ? node : fresh;
            const size_t at = intoOld ? idx - half : idx;
            target.insert(at, e);
            store_.writeNode(n, node);
            store_.writeNode(m, fresh);
            if (previous != 0) {
                NodeHeader left = store_.readNodeHeader(previous);
                left.nextNode = m;
                store_.writeNodeHeader(previous, left);
            }
            if (branch) {
                for (size_t i = 0; i < fresh.count(); ++i) setParent(fresh.number(i), m);
                if (intoOld) setParent(le::u32(e), n);
            } else {
                afterPlacing(intoOld ? n : m, target, at, e, level);
            }
            if (intoOld && at + 1u == node.count()) carryUp(n, node, level);
        }
        std::memcpy(separator.data(), fresh.lastEntry(), h_.entryLength);
        le::put32(separator.data(), m);

        KeyNode parentNode(h_);
        int i = 0;
        uint32_t p = loadParent(node.parent(), n, level, parentNode, i);
        place(p, parentNode, static_cast<size_t>(i) + (append ? 1u : 0u), separator.data(), level - 1u);
    }

    NodeStore& store_;
    KeyHeader& h_;
    const InsertOptions options_;
};

}  // namespace

bool hasDuplicate(NodeStore& store, const uint8_t* entry, uint32_t ownRecord) {
    const KeyHeader& h = store.header();
    if (h.entryCount == 0) return false;
    KeyNode buffer(h);
    KeyPosition p = searchEntry(store, entry, true, buffer);
    if (p.status != kPositionFound) return false;
    // Equal key values sit together; look at each until the value changes.
    // No tree has more entries than its header counts, nor more than the
    // stored nodes hold (the count may be damaged too): a walk longer than
    // that goes round a cycle in the leaves.
    const uint64_t stored = store.blockCount() > 0 ? store.blockCount() - 1u : 0u;
    const uint64_t most = std::min<uint64_t>(h.entryCount, stored * h.entriesPerNode);
    for (uint64_t seen = 0; seen <= most; ++seen) {
        if (compareEntryKeys(buffer.entry(p.index), entry, h.keyLength()) != 0) return false;
        if (p.recordNumber != ownRecord) return true;
        if (!stepForward(store, p, buffer)) return false;
    }
    damaged("equal key values run past the entry count");
}

void insertEntry(NodeStore& store, const uint8_t* entry, const InsertOptions& options) {
    const KeyHeader& h = store.header();
    const bool unique = (h.keyAttributes & kKeyAttrDuplicates) == 0;
    KeyNode buffer(h);
    // In a unique key any entry of the same value is a duplicate; without
    // one, the place of the first entry not below the value is where the
    // new entry goes, so one search serves both.
    KeyPosition p = searchEntry(store, entry, unique, buffer);
    if (p.status == kPositionFound && (unique || le::u32(entry) != 0))
        throw Error(VDL_E_DUPLICATE, unique ? "key value already present" : "key entry already present");
    insertAt(store, p, buffer, entry, options);
}

void insertAt(NodeStore& store, const KeyPosition& position, KeyNode& buffer, const uint8_t* entry,
              const InsertOptions& options) {
    KeyHeader& h = store.header();
    if (h.entryCount == UINT32_MAX) damaged("key entry count overflow");
    uint32_t node = position.node;
    size_t index = position.index;
    if (h.entryCount == 0) {
        // An empty key is a single root leaf; stale bytes in it do not count.
        h.treeDepth = 1;
        h.lastLeaf = h.rootNode;
        buffer.clear();
        node = h.rootNode;
        index = 0;
    }
    Inserter(store, options).place(node, buffer, index, entry, h.treeDepth - 1u);
    ++h.entryCount;
    store.writeHeader();
}

}  // namespace vdl::keys
