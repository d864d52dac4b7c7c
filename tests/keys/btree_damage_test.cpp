// Damaged key files: every walk must end with 46, never hang or read out of
// range, and the checker must name the damage.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "btree_test_support.h"
#include "keys/btree_insert.h"
#include "keys/btree_remove.h"
#include "vdl/error.h"

namespace vdl::keys {
namespace {

using test::entryOf;
using test::keyOf;

constexpr uint32_t kKeyLength = 100;  // four entries a node

// Ten ascending entries (values 10, 20, ..., 100): a root over leaves of
// 4, 4 and 2 entries.
std::vector<uint8_t> healthyImage() {
    MemoryNodeStore store(emptyKeyHeader(0, 1, kKeyLength));
    for (uint32_t r = 1; r <= 10; ++r) insertEntry(store, entryOf(keyOf(r * 10, kKeyLength), r).data());
    return store.image();
}

// Edits a file image through its decoded header and nodes.
class ImageEditor {
public:
    explicit ImageEditor(std::vector<uint8_t>& image) : image_(image), header_(decodeKeyHeader(image.data())) {}
    ~ImageEditor() { encodeKeyHeader(header_, image_.data()); }

    KeyHeader& header() { return header_; }
    KeyNode node(uint32_t n) {
        KeyNode node(header_);
        node.load(image_.data() + n * kBlockSize);
        return node;
    }
    void put(uint32_t n, const KeyNode& node) { std::memcpy(image_.data() + n * kBlockSize, node.data(), kBlockSize); }
    uint32_t leaf(size_t i) { return node(header_.rootNode).number(i); }

private:
    std::vector<uint8_t>& image_;
    KeyHeader header_;
};

void search(NodeStore& store, uint32_t value) {
    KeyNode buffer(store.header());
    searchEntry(store, entryOf(keyOf(value, kKeyLength), 0).data(), false, buffer);
}

struct DamageCase {
    const char* name;
    std::function<void(ImageEditor&)> damage;
    std::function<void(NodeStore&)> action;
};

class BtreeDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(BtreeDamageTest, AnswersBadKeyWithoutHanging) {
    std::vector<uint8_t> image = healthyImage();
    {
        ImageEditor editor(image);
        GetParam().damage(editor);
    }
    MemoryNodeStore store(image);
    EXPECT_FALSE(checkTree(store).empty());
    try {
        GetParam().action(store);
        ADD_FAILURE() << "damage not noticed";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), 46) << e.what();
    }
}

const DamageCase kDamageCases[] = {
    {"LeafCycleSearch",
     [](ImageEditor& ed) {
         // The second leaf points back to the first, and its separator is
         // raised so a search past its entries walks the chain.
         KeyNode root = ed.node(ed.header().rootNode);
         std::memset(root.entry(1) + 4, 0xFF, kKeyLength);
         ed.put(ed.header().rootNode, root);
         KeyNode second = ed.node(ed.leaf(1));
         second.setNext(ed.leaf(0));
         ed.put(ed.leaf(1), second);
     },
     [](NodeStore& s) { search(s, 85); }},
    {"LeafCycleOrdinal",
     [](ImageEditor& ed) {
         KeyNode second = ed.node(ed.leaf(1));
         second.setNext(ed.leaf(0));
         ed.put(ed.leaf(1), second);
     },
     // Counting the place of the last entry walks the leaves from the left.
     [](NodeStore& s) {
         KeyNode buffer(s.header());
         KeyPosition last;
         ASSERT_TRUE(lastEntry(s, last, buffer));
         ordinalOf(s, last);
     }},
    {"ChildAboveNodeCount",
     [](ImageEditor& ed) {
         KeyNode root = ed.node(ed.header().rootNode);
         root.setNumber(0, ed.header().nodeCount + 3);
         ed.put(ed.header().rootNode, root);
     },
     [](NodeStore& s) { search(s, 15); }},
    {"ChildPastFileEnd",
     [](ImageEditor& ed) {
         ed.header().nodeCount += 5;
         KeyNode root = ed.node(ed.header().rootNode);
         root.setNumber(0, ed.header().nodeCount - 1);
         ed.put(ed.header().rootNode, root);
     },
     [](NodeStore& s) { search(s, 15); }},
    {"HeaderCountTooHigh", [](ImageEditor& ed) { ed.header().entryCount += 3; },
     [](NodeStore& s) {
         KeyNode buffer(s.header());
         entryAtOrdinal(s, 11, buffer);
     }},
    {"LeafCountAboveCapacity",
     [](ImageEditor& ed) {
         KeyNode leaf = ed.node(ed.leaf(0));
         leaf.setCount(9);
         ed.put(ed.leaf(0), leaf);
     },
     [](NodeStore& s) { search(s, 15); }},
    {"FreeListLoopsOnItself",
     [](ImageEditor& ed) {
         KeyNode leaf = ed.node(ed.leaf(2));
         leaf.setNext(ed.leaf(2));
         ed.put(ed.leaf(2), leaf);
         ed.header().freeNode = ed.leaf(2);
     },
     // 15 goes into the full first leaf, which must split and allocate.
     [](NodeStore& s) { insertEntry(s, entryOf(keyOf(15, kKeyLength), 99).data()); }},
    {"ParentLinkWrong",
     [](ImageEditor& ed) {
         KeyNode leaf = ed.node(ed.leaf(2));
         leaf.setParent(ed.leaf(0));
         ed.put(ed.leaf(2), leaf);
     },
     // Removing the leaf's highest entry updates the parent it names.
     [](NodeStore& s) { removeEntry(s, entryOf(keyOf(100, kKeyLength), 10).data()); }},
};

INSTANTIATE_TEST_SUITE_P(Keys, BtreeDamageTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A memory store that counts its node reads.
class CountingStore : public MemoryNodeStore {
public:
    using MemoryNodeStore::MemoryNodeStore;
    uint64_t reads = 0;

protected:
    void readBytes(uint64_t offset, uint8_t* buffer, size_t length) override {
        ++reads;
        MemoryNodeStore::readBytes(offset, buffer, length);
    }
};

// A damaged header may claim millions of nodes for a file of five blocks.
// A walk around a cycle in the leaves still gives up after about as many
// reads as the file holds nodes, not as many as the header claims.
TEST(BtreeDamage, WalksAreBoundedByTheNodesStored) {
    std::vector<uint8_t> image = healthyImage();
    {
        ImageEditor ed(image);
        ed.header().nodeCount = kMaxNodeNumber;
        KeyNode second = ed.node(ed.leaf(1));
        second.setNext(ed.leaf(0));
        ed.put(ed.leaf(1), second);
    }
    CountingStore store(image);
    KeyNode buffer(store.header());
    KeyPosition last;
    ASSERT_TRUE(lastEntry(store, last, buffer));
    store.reads = 0;
    try {
        ordinalOf(store, last);
        ADD_FAILURE() << "cycle not noticed";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), 46) << e.what();
    }
    EXPECT_LE(store.reads, 2 * store.blockCount());
}

// The same for the duplicate test, which steps along equal key values: here
// every entry has one value and one record number, the leaves form a cycle
// and the header claims millions of entries.
TEST(BtreeDamage, DuplicateTestIsBoundedByTheEntriesStored) {
    std::vector<uint8_t> image = healthyImage();
    const std::vector<uint8_t> same = entryOf(keyOf(50, kKeyLength), 7);
    {
        ImageEditor ed(image);
        ed.header().nodeCount = kMaxNodeNumber;
        ed.header().entryCount = kMaxNodeNumber * ed.header().entriesPerNode;
        for (size_t l = 0; l < 3; ++l) {
            KeyNode leaf = ed.node(ed.leaf(l));
            for (size_t i = 0; i < leaf.count(); ++i) leaf.setEntry(i, same.data());
            if (l == 1) leaf.setNext(ed.leaf(0));
            ed.put(ed.leaf(l), leaf);
        }
    }
    CountingStore store(image);
    try {
        hasDuplicate(store, same.data(), 7);
        ADD_FAILURE() << "cycle not noticed";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), 46) << e.what();
    }
    EXPECT_LE(store.reads, 2 * store.blockCount());
}

TEST(BtreeDamage, HealthyImagePassesTheChecker) {
    MemoryNodeStore store(healthyImage());
    auto problems = checkTree(store);
    EXPECT_TRUE(problems.empty()) << test::describe(problems);
    EXPECT_EQ(store.header().treeDepth, 2);
}

// Separators answer only for the key values under them. A branch entry may
// stand above everything under it and out of order with its neighbours,
// as removals leave them, and every entry is still found; an entry below
// a key value under it is damage, and a search misses that value.
TEST(BtreeCheck, SeparatorsBoundTheValuesUnderThem) {
    MemoryNodeStore built(emptyKeyHeader(0, 1, kKeyLength));
    for (uint32_t r = 1; r <= 40; ++r) insertEntry(built, entryOf(keyOf(r * 10, kKeyLength), r).data());
    ASSERT_EQ(built.header().treeDepth, 3);
    const std::vector<uint8_t> healthy = built.image();

    auto withEdit = [&](const std::function<void(ImageEditor&, KeyNode&, KeyNode&)>& edit) {
        std::vector<uint8_t> image = healthy;
        ImageEditor ed(image);
        KeyNode root = ed.node(ed.header().rootNode);
        KeyNode branch = ed.node(root.number(0));
        edit(ed, root, branch);
        ed.put(ed.header().rootNode, root);
        ed.put(root.number(0), branch);
        return image;
    };
    auto allFound = [](NodeStore& store) {
        KeyNode buffer(store.header());
        for (uint32_t r = 1; r <= 40; ++r) {
            KeyPosition p = searchEntry(store, entryOf(keyOf(r * 10, kKeyLength), r).data(), false, buffer);
            if (p.status != kPositionFound || p.recordNumber != r) return false;
        }
        return true;
    };

    // The first branch's first separator raised above its second, its last
    // above the root's separator for the branch.
    MemoryNodeStore sound(withEdit([](ImageEditor&, KeyNode& root, KeyNode& branch) {
        std::memcpy(branch.entry(0) + 4, branch.keyValue(2), kKeyLength);
        std::memset(branch.entry(branch.count() - 1u) + 4, 0xFF, kKeyLength);
        ASSERT_LT(std::memcmp(root.keyValue(0), branch.keyValue(branch.count() - 1u), kKeyLength), 0);
    }));
    auto problems = checkTree(sound);
    EXPECT_TRUE(problems.empty()) << test::describe(problems);
    EXPECT_TRUE(allFound(sound));

    // The root's separator for the first branch lowered to the highest value
    // of the branch's second-last leaf: the last leaf's values are above it.
    MemoryNodeStore damaged(withEdit([](ImageEditor&, KeyNode& root, KeyNode& branch) {
        std::memcpy(root.entry(0) + 4, branch.keyValue(branch.count() - 2u), kKeyLength);
    }));
    problems = checkTree(damaged);
    ASSERT_EQ(problems.size(), 1u) << test::describe(problems);
    EXPECT_EQ(problems[0].node, damaged.header().rootNode);
    EXPECT_FALSE(allFound(damaged));
}

}  // namespace
}  // namespace vdl::keys
