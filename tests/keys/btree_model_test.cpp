// The tree algorithms against a sorted set: random inserts and deletes with
// a fixed seed, checked after every batch by the tree checker, by whole
// scans in both directions and by searches, approximate positions and
// ordinals compared with the set.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "btree_test_support.h"
#include "keys/btree_insert.h"
#include "keys/btree_remove.h"
#include "vdl/error.h"

namespace vdl::keys {
namespace {

using test::Entry;
using test::entryOf;
using test::keyOf;

struct ModelCase {
    const char* name;
    uint32_t keyLength;
    bool unique;
    uint32_t valueRange;  // key values drawn from 0 .. valueRange - 1
    int operations;
};

class TreeModel {
public:
    explicit TreeModel(const ModelCase& c)
        : c_(c), store_(emptyKeyHeader(c.unique ? 0 : kKeyAttrDuplicates, 1, c.keyLength)) {}

    void insertRandom(std::mt19937& rng) {
        uint32_t value = std::uniform_int_distribution<uint32_t>(0, c_.valueRange - 1)(rng);
        std::string key = keyOf(value, c_.keyLength);
        uint32_t record = nextRecord_++;
        auto e = entryOf(key, record);
        bool taken = std::any_of(live_.begin(), live_.end(), [&](const auto& kv) { return kv.second == key; });
        if (c_.unique && taken) {
            EXPECT_TRUE(hasDuplicate(store_, e.data()));
            try {
                insertEntry(store_, e.data());
                ADD_FAILURE() << "duplicate accepted";
            } catch (const Error& err) {
                EXPECT_EQ(err.code(), 40);
            }
            return;
        }
        insertEntry(store_, e.data());
        model_.insert({key, record});
        live_[record] = key;
        maxDepth_ = std::max<uint32_t>(maxDepth_, store_.header().treeDepth);
    }

    void removeRandom(std::mt19937& rng) {
        if (live_.empty()) return;
        auto it = live_.begin();
        std::advance(it, std::uniform_int_distribution<size_t>(0, live_.size() - 1)(rng));
        auto e = entryOf(it->second, it->first);
        ASSERT_TRUE(removeEntry(store_, e.data()));
        model_.erase({it->second, it->first});
        live_.erase(it);
    }

    void verify(std::mt19937& rng) {
        std::set<uint32_t> records;
        for (const auto& kv : live_) records.insert(kv.first);
        auto problems = checkTree(store_, &records);
        ASSERT_TRUE(problems.empty()) << test::describe(problems);
        ASSERT_EQ(store_.header().entryCount, model_.size());

        std::vector<Entry> sorted(model_.begin(), model_.end());
        ASSERT_EQ(test::scanForward(store_), sorted);
        std::vector<Entry> reversed(sorted.rbegin(), sorted.rend());
        ASSERT_EQ(test::scanBackward(store_), reversed);

        KeyNode buffer(store_.header());
        for (int probe = 0; probe < 40; ++probe) {
            std::string key = keyOf(std::uniform_int_distribution<uint32_t>(0, c_.valueRange)(rng), c_.keyLength);
            uint32_t record = probe % 3 == 0 ? 0 : std::uniform_int_distribution<uint32_t>(1, nextRecord_)(rng);
            auto e = entryOf(key, record);
            KeyPosition p = searchEntry(store_, e.data(), false, buffer);
            auto want = model_.lower_bound({key, record});
            if (want == model_.end()) {
                ASSERT_EQ(p.status, kPositionPastEnd);
                ASSERT_EQ(p.node, store_.header().lastLeaf);
                ASSERT_EQ(p.index, buffer.count());
                continue;
            }
            bool match = want->first == key && (record == 0 || want->second == record);
            ASSERT_EQ(p.status, match ? kPositionFound : kPositionAfter);
            ASSERT_EQ(test::entryAt(buffer, p.index), *want);
            ASSERT_EQ(p.recordNumber, want->second);
            ASSERT_EQ(ordinalOf(store_, p), std::distance(model_.begin(), want) + 1);
        }
        if (!model_.empty()) {
            for (int probe = 0; probe < 10; ++probe) {
                uint32_t n = std::uniform_int_distribution<uint32_t>(1, static_cast<uint32_t>(model_.size()) + 2)(rng);
                KeyPosition p = entryAtOrdinal(store_, n, buffer);
                auto want = std::next(model_.begin(), std::min<size_t>(n, model_.size()) - 1);
                ASSERT_EQ(test::entryAt(buffer, p.index), *want) << "ordinal " << n;
            }
        }
    }

    size_t size() const { return model_.size(); }
    uint32_t maxDepth() const { return maxDepth_; }

private:
    ModelCase c_;
    MemoryNodeStore store_;
    std::set<Entry> model_;
    std::map<uint32_t, std::string> live_;  // record -> key value
    uint32_t nextRecord_ = 1;
    uint32_t maxDepth_ = 1;
};

class BtreeModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(BtreeModelTest, RandomInsertsAndDeletesMatchSortedModel) {
    const ModelCase& c = GetParam();
    std::mt19937 rng(20261222);
    TreeModel tree(c);
    const int batch = 250;
    for (int done = 0; done < c.operations; done += batch) {
        // Grow during the first two thirds, then shrink.
        int insertPercent = done < c.operations * 2 / 3 ? 70 : 25;
        for (int i = 0; i < batch; ++i) {
            if (std::uniform_int_distribution<int>(0, 99)(rng) < insertPercent) tree.insertRandom(rng);
            else tree.removeRandom(rng);
            if (::testing::Test::HasFatalFailure()) return;
        }
        tree.verify(rng);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GE(tree.maxDepth(), 3u);
    // Emptying the key leaves a single empty root leaf; it then grows again.
    while (tree.size() > 0) {
        tree.removeRandom(rng);
        if (::testing::Test::HasFatalFailure()) return;
    }
    tree.verify(rng);
    for (int i = 0; i < 300; ++i) tree.insertRandom(rng);
    tree.verify(rng);
}

INSTANTIATE_TEST_SUITE_P(Keys, BtreeModelTest,
                         ::testing::Values(ModelCase{"ShortUnique", 12, true, 60000, 4000},
                                           ModelCase{"ShortDuplicates", 12, false, 40, 4000},
                                           ModelCase{"LongUnique", 245, true, 60000, 3000},
                                           ModelCase{"LongDuplicates", 245, false, 25, 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ascending inserts fill nodes completely: with four entries a node, nine
// entries make leaves of 4, 4 and 1 under a root of three.
TEST(BtreeInsert, AscendingAppendsFillNodes) {
    MemoryNodeStore store(emptyKeyHeader(0, 1, 100));
    ASSERT_EQ(store.header().entriesPerNode, 4);
    for (uint32_t r = 1; r <= 9; ++r) insertEntry(store, entryOf(keyOf(r, 100), r).data());
    const KeyHeader& h = store.header();
    ASSERT_EQ(h.treeDepth, 2);
    KeyNode root(h);
    store.readNode(h.rootNode, root);
    ASSERT_EQ(root.count(), 3);
    std::vector<int> fill;
    for (size_t i = 0; i < root.count(); ++i) {
        KeyNode leaf(h);
        store.readNode(root.number(i), leaf);
        fill.push_back(leaf.count());
    }
    EXPECT_EQ(fill, (std::vector<int>{4, 4, 1}));
    EXPECT_EQ(h.firstRecord, 1u);
    EXPECT_EQ(h.lastRecord, 9u);
    EXPECT_TRUE(checkTree(store).empty());
}

// A full leaf whose left neighbour has room passes an entry to it instead
// of splitting: the new entry itself when it is below every entry of the
// leaf, else the leaf's first entry. The neighbour's separator follows.
TEST(BtreeInsert, FullLeafShiftsIntoLeftNeighbour) {
    MemoryNodeStore store(emptyKeyHeader(0, 1, 100));
    auto entry = [](uint32_t value) { return entryOf(keyOf(value, 100), value); };
    for (uint32_t v = 10; v <= 90; v += 10) insertEntry(store, entry(v).data());  // leaves 10-40, 50-80, 90
    auto leafValues = [&](size_t i) {
        KeyNode root(store.header()), leaf(store.header());
        store.readNode(store.header().rootNode, root);
        store.readNode(root.number(i), leaf);
        std::vector<uint32_t> values;
        for (size_t k = 0; k < leaf.count(); ++k) values.push_back(leaf.number(k));
        // The root's separator for the leaf is the leaf's highest value.
        EXPECT_EQ(test::entryAt(root, i).first, test::entryAt(leaf, leaf.count() - 1).first);
        return values;
    };
    const uint32_t nodes = store.header().nodeCount;
    ASSERT_TRUE(removeEntry(store, entry(20).data()));
    insertEntry(store, entry(45).data());  // below every entry of the full second leaf
    EXPECT_EQ(leafValues(0), (std::vector<uint32_t>{10, 30, 40, 45}));
    EXPECT_EQ(leafValues(1), (std::vector<uint32_t>{50, 60, 70, 80}));
    ASSERT_TRUE(removeEntry(store, entry(30).data()));
    insertEntry(store, entry(55).data());  // inside the full second leaf
    EXPECT_EQ(leafValues(0), (std::vector<uint32_t>{10, 40, 45, 50}));
    EXPECT_EQ(leafValues(1), (std::vector<uint32_t>{55, 60, 70, 80}));
    EXPECT_EQ(store.header().nodeCount, nodes);
    EXPECT_TRUE(checkTree(store).empty());
}

// A duplicate on a unique key is refused with 40 and leaves every byte of
// the key file as it was; the record's own entry is not its duplicate.
TEST(BtreeInsert, DuplicateOnUniqueKeyChangesNothing) {
    MemoryNodeStore store(emptyKeyHeader(0, 1, 245));
    for (uint32_t r = 1; r <= 200; ++r) insertEntry(store, entryOf(keyOf(r * 3, 245), r).data());
    const std::vector<uint8_t> before = store.image();
    for (uint32_t r : {1u, 77u, 200u}) {
        auto again = entryOf(keyOf(r * 3, 245), 500 + r);
        EXPECT_TRUE(hasDuplicate(store, again.data()));
        EXPECT_FALSE(hasDuplicate(store, again.data(), r));
        try {
            insertEntry(store, again.data());
            ADD_FAILURE() << "duplicate of record " << r << " accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), 40);
        }
    }
    EXPECT_EQ(store.image(), before);
    EXPECT_FALSE(hasDuplicate(store, entryOf(keyOf(4, 245), 0).data()));
}

}  // namespace
}  // namespace vdl::keys
