/*
 * Checks a key's node tree against its header and collects what disagrees as a list of problems,
 * without repairing anything. The tree is walked level by level from the root, each node being
 * held against what the level above says of it, and the leaf entries are compared in order across
 * the whole key. The free list and the live records are checked afterwards, from the sets of nodes
 * and records that the walk filled, so the walk has to come first.
 */
#include "keys/btree_check.h"

#include <cstring>
#include <map>

#include "common/le.h"
#include "keys/key_value.h"
#include "vdl/error.h"

namespace vdl::keys {

namespace {

// Good for one run: the problems, nodes and records gathered are not reset between runs. The store
// and the live set must outlive it, as only references to them are kept.
class Checker {
public:
    Checker(NodeStore& store, const std::set<uint32_t>* live) : store_(store), h_(store.header()), live_(live) {}

    std::vector<TreeProblem> run() {
        // Depth, key length and entry length steer everything below, so nothing else is checked
        // when they make no sense.
        if (validateKeyHeader(h_) != 0) {
            problem(0, "header cannot describe a key file");
            return problems_;
        }
        // An empty key is not walked. With no records gathered, checkLive then reports each live
        // record as having no entry.
        if (h_.entryCount == 0) {
            if (h_.treeDepth != 1) problem(0, "empty key with a depth other than 1");
            if (h_.lastLeaf != h_.rootNode) problem(0, "empty key whose last leaf is not the root");
            if (h_.firstRecord != 0 || h_.lastRecord != 0) problem(0, "empty key with first or last record set");
            checkFreeList();
            checkLive();
            return problems_;
        }
        walkLevels();
        checkFreeList();
        checkLive();
        return problems_;
    }

private:
    // A node the level above names: its parent, and the lowest separator
    // on the way down to it (the bound every key value below it must keep)
    // with the node that holds that separator.
    struct Expected {
        uint32_t node;
        // 0 for the root, which is also what its parent link must hold.
        uint32_t parent;
        std::vector<uint8_t> bound;  // key value bytes; empty for the root
        // Kept so that a key value above the bound is reported at the node holding the wrong
        // separator, which may be several levels above the leaf.
        uint32_t boundNode;
    };

    void problem(uint32_t node, std::string text) { problems_.push_back({node, std::move(text)}); }

    // Turns a read error into a problem of the node; exceptions of other types pass through.
    bool load(uint32_t n, KeyNode& node) {
        try {
            store_.readNode(n, node);
            return true;
        } catch (const Error& e) {
            problem(n, std::string("node cannot be read: ") + e.what());
            return false;
        }
    }

    // An early return leaves the record counts incomplete and skips the header totals at the end,
    // so one unreadable node can be followed by many reports of live records without an entry.
    void walkLevels() {
        const size_t keyLength = h_.keyLength();
        const bool unique = (h_.keyAttributes & kKeyAttrDuplicates) == 0;
        std::vector<Expected> level;
        level.push_back({h_.rootNode, 0, {}, 0});
        uint32_t leafTotal = 0;
        std::vector<uint8_t> lastLeafEntry;
        uint32_t lastLeaf = 0;
        bool haveFirst = false;
        for (uint32_t depth = 0; depth < h_.treeDepth; ++depth) {
            // With a depth of 1 the root is itself a leaf; with 3, depths 0 and 1 are branches.
            const bool branch = depth + 1u < h_.treeDepth;
            std::vector<Expected> below;
            for (size_t k = 0; k < level.size(); ++k) {
                const Expected& x = level[k];
                // A node with two parents would have its entries counted twice, so the walk stops
                // here.
                if (!seen_.insert(x.node).second) {
                    problem(x.node, "node reached twice");
                    return;
                }
                KeyNode node(h_);
                if (!load(x.node, node)) return;
                // Must come before the loops below, which trust the node's count and child
                // numbers.
                if (validateNode(node, h_, x.node, branch) != 0) {
                    problem(x.node, "impossible node (count or links out of range)");
                    return;
                }
                if (node.empty()) problem(x.node, "empty node in the tree");
                if (node.parent() != x.parent) problem(x.node, "parent link does not name the parent");
                // Neighbours are taken across parents: in a level of 5, 9 and 4, node 9 must link
                // back to 5 and on to 4, and the outer links must be 0. The stored links are only
                // compared, not followed, so the walk can go on after a mismatch.
                uint32_t wantPrevious = k > 0 ? level[k - 1].node : 0;
                uint32_t wantNext = k + 1 < level.size() ? level[k + 1].node : 0;
                if (node.previous() != wantPrevious) problem(x.node, "previous link out of level order");
                if (node.next() != wantNext) problem(x.node, "next link out of level order");
                if (branch) {
                    // A child's bound is the lower of its own separator and
                    // the bound of this node. Separators need not be in
                    // order among themselves, nor equal to what is below.
                    for (size_t i = 0; i < node.count(); ++i) {
                        const uint8_t* separator = node.keyValue(i);
                        Expected child{node.number(i), x.node, x.bound, x.boundNode};
                        // In a node with bound 50, separators 40 and 60 give the children the
                        // bounds 40, held by this node, and 50, held by the node it came from.
                        if (x.bound.empty() || std::memcmp(separator, x.bound.data(), keyLength) < 0) {
                            child.bound.assign(separator, separator + keyLength);
                            child.boundNode = x.node;
                        }
                        below.push_back(std::move(child));
                    }
                    continue;
                }
                for (size_t i = 0; i < node.count(); ++i) {
                    const uint8_t* e = node.entry(i);
                    // The key value starts 4 bytes into the entry, behind the record number. A
                    // value equal to the bound is allowed, and one report per leaf is enough.
                    if (!x.bound.empty() && std::memcmp(e + 4, x.bound.data(), keyLength) > 0) {
                        problem(x.boundNode, "separator below a key value of leaf " + std::to_string(x.node));
                        break;
                    }
                }
                for (size_t i = 0; i < node.count(); ++i) {
                    const uint8_t* e = node.entry(i);
                    // Still holds the last entry of the leaf before, so the order is checked
                    // across leaf borders too.
                    if (!lastLeafEntry.empty()) {
                        if (compareEntries(lastLeafEntry.data(), e, keyLength) >= 0)
                            problem(x.node, "leaf entries out of key order");
                        else if (unique && compareEntryKeys(lastLeafEntry.data(), e, keyLength) == 0)
                            problem(x.node, "equal key values in a unique key");
                    }
                    if (!haveFirst) {
                        haveFirst = true;
                        if (h_.firstRecord != node.number(i)) problem(0, "first record does not match the first entry");
                    }
                    // Copied, because the node goes out of scope before the next leaf is compared.
                    lastLeafEntry.assign(e, e + h_.entryLength);
                    records_[node.number(i)]++;
                    ++leafTotal;
                }
                lastLeaf = x.node;
            }
            level = std::move(below);
        }
        // Reached only when every level was walked, so the totals are complete.
        if (leafTotal != h_.entryCount) problem(0, "entry count differs from the entries in the leaves");
        if (lastLeaf != h_.lastLeaf) problem(0, "last leaf is not the rightmost leaf");
        if (!lastLeafEntry.empty() && h_.lastRecord != le::u32(lastLeafEntry.data()))
            problem(0, "last record does not match the last entry");
    }

    void checkFreeList() {
        std::set<uint32_t> free;
        uint32_t n = h_.freeNode;
        KeyNode node(h_);
        while (n != 0) {
            // The root is tested by name because the walk, which fills seen_, does not run for an
            // empty key.
            if (n == h_.rootNode || seen_.count(n)) {
                problem(n, "free node is part of the tree");
                return;
            }
            // Ends a list such as 7, 9, 7 at the second 7, where following the links would never
            // reach 0.
            if (!free.insert(n).second) {
                problem(n, "free-node list runs in a cycle");
                return;
            }
            if (!load(n, node)) return;
            n = node.next();
        }
    }

    void checkLive() {
        // Without a live set the test for records with several entries is left out as well.
        if (!live_) return;
        for (const auto& [record, count] : records_) {
            if (!live_->count(record)) problem(0, "entry for record " + std::to_string(record) + " that is not live");
            if (count > 1) problem(0, "record " + std::to_string(record) + " has more than one entry");
        }
        for (uint32_t record : *live_)
            if (!records_.count(record)) problem(0, "live record " + std::to_string(record) + " has no entry");
    }

    NodeStore& store_;
    const KeyHeader& h_;
    const std::set<uint32_t>* live_;
    std::vector<TreeProblem> problems_;
    std::set<uint32_t> seen_;
    std::map<uint32_t, uint32_t> records_;
};

}  // namespace

// Pass null to check the structure alone. Problems with node 0 concern the header or the key as a
// whole; an empty result means that no check found a difference.
std::vector<TreeProblem> checkTree(NodeStore& store, const std::set<uint32_t>* liveRecords) {
    return Checker(store, liveRecords).run();
}

}  // namespace vdl::keys
