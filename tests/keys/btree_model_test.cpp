// The tree algorithms against a sorted model: many seeded runs of random
// inserts, removals (single entries, and runs of neighbours that empty whole
// nodes) and re-inserts of removed records, for keys of two, four and
// thirty-one entries a node, unique and with heavy duplicates, over the
// memory store, the key file, and the key file behind its cache.
//
// Every operation also runs on an in-memory twin on the plain path (every
// parent written, no cache); the store under test must hold the very same
// bytes. After every batch each live entry is searched exactly and by its
// ordinal, each key value by record 0, by any record and by the duplicate
// test, absent values and places between entries are searched, both scans
// run along the leaves, and the tree checker must find nothing.
//
// VDL_BTREE_MODEL_SEEDS=n runs n seeds of every case instead of the default
// counts, VDL_BTREE_MODEL_FIRST_SEED=s starts them at s (to run again the
// seed a failure names).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "btree_test_support.h"
#include "keys/btree_insert.h"
#include "keys/btree_remove.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "vdl/abi.h"
#include "vdl/error.h"

namespace vdl::keys {
namespace {

using test::Entry;
using test::entryOf;
using test::keyOf;

constexpr uint32_t kSeedBase = 20261222;

enum class Store { Memory, File, CachedFile };

struct ModelCase {
    const char* name;
    uint32_t keyLength;
    bool unique;
    uint32_t valueRange;  // key values drawn from 0 .. valueRange - 1
    int wave;             // mean length of a growing or a shrinking wave
    int operations;       // per seed
    int batch;            // operations between two full checks
    int seeds;            // in the default run
    uint16_t depth;       // the depth some seed must reach
    Store store;
};

void PrintTo(const ModelCase& c, std::ostream* out) { *out << c.name; }

int fromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : fallback;
}

constexpr InsertOptions kPlainPath{false};
constexpr InsertOptions kShortcuts{};

// The key file the operations run on, and its twin on the plain path.
class KeyFileUnderTest {
public:
    KeyFileUnderTest(Store kind, const KeyHeader& geometry) : kind_(kind), memory_(geometry), plain_(geometry) {
        if (kind == Store::Memory) return;
        dir_.emplace();
        int error = 0;
        handle_ = platform::openShared(dir_->file("M.K01"),
                                       platform::kOpenReadWrite | platform::kOpenBinary | platform::kOpenCreate |
                                           platform::kOpenTruncate,
                                       platform::kDenyNone, &error);
        if (handle_ < 0) throw Error(VDL_E_ACCESS, "cannot open the model's key file");
        FileNodeStore::create(nullptr, handle_, geometry);
        key_.keyHandle = handle_;
        // The zero-filled block an open makes, which the cache grows into.
        key_.rootCache = static_cast<uint8_t*>(std::calloc(1, kBlockSize));
    }
    ~KeyFileUnderTest() {
        std::free(key_.rootCache);
        if (handle_ >= 0) platform::closeHandle(handle_);
    }
    KeyFileUnderTest(const KeyFileUnderTest&) = delete;
    KeyFileUnderTest& operator=(const KeyFileUnderTest&) = delete;

    // Runs f(store, options, underTest) on the plain twin and then on the
    // store under test, opened afresh as a driver operation opens it.
    template <class F>
    void change(F&& f) {
        f(plain_, kPlainPath, false);
        read([&](NodeStore& store) { f(store, kShortcuts, true); });
    }

    // Runs f(store) on the store under test.
    template <class F>
    void read(F&& f) {
        switch (kind_) {
            case Store::Memory:
                f(memory_);
                return;
            case Store::File: {
                FileNodeStore store(&fcb_, handle_);
                f(store);
                return;
            }
            case Store::CachedFile: {
                FileNodeStore store(&fcb_, key_);
                f(store);
                return;
            }
        }
    }

    // The bytes of the store under test, read past any cache.
    std::vector<uint8_t> bytes() const {
        if (kind_ == Store::Memory) return memory_.image();
        int error = 0;
        int64_t size = platform::fileSize(handle_, &error);
        std::vector<uint8_t> out(size > 0 ? static_cast<size_t>(size) : 0);
        platform::IoResult r = platform::readAt(handle_, out.data(), out.size(), 0);
        if (r.error != 0 || r.bytes != out.size()) throw Error(VDL_E_ACCESS, "cannot read the model's key file");
        return out;
    }
    const std::vector<uint8_t>& plainBytes() const { return plain_.image(); }

private:
    Store kind_;
    MemoryNodeStore memory_;
    MemoryNodeStore plain_;
    std::optional<test::TempDir> dir_;
    int handle_ = -1;
    Drv_FCB fcb_{};
    Drv_KCB key_{};
};

class TreeModel {
public:
    TreeModel(const ModelCase& c, uint32_t seed)
        : c_(c),
          rng_(seed),
          file_(c.store, emptyKeyHeader(c.unique ? 0 : kKeyAttrDuplicates, 1, c.keyLength)),
          perNode_(emptyKeyHeader(0, 1, c.keyLength).entriesPerNode) {}

    // Waves of mostly inserts and mostly removals, a full check after every
    // batch, then the key emptied and filled again.
    void run() {
        bool growing = true;
        int waveLeft = 0;
        for (int op = 1; op <= c_.operations; ++op) {
            if (waveLeft-- <= 0) {
                waveLeft = draw(c_.wave / 2, c_.wave * 3 / 2);
                growing = op == 1 || !growing;
            }
            step(growing);
            if (::testing::Test::HasFatalFailure()) return;
            if (op % c_.batch == 0) verify();
            if (::testing::Test::HasFatalFailure()) return;
        }
        while (!model_.empty()) {
            removeRun(1 + draw(0, 3 * perNode_));
            if (::testing::Test::HasFatalFailure()) return;
        }
        verify();
        for (int i = 0; i < 4 * perNode_ && !::testing::Test::HasFatalFailure(); ++i)
            insert(randomKey(), nextRecord_++);
        verify();
    }

    uint16_t maxDepth() const { return maxDepth_; }

private:
    int draw(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    // A key value from 0 .. valueRange - 1, or up to valueRange with `beyond`.
    std::string randomKey(bool beyond = false) {
        const int top = static_cast<int>(c_.valueRange) - (beyond ? 0 : 1);
        return keyOf(static_cast<uint32_t>(draw(0, top)), c_.keyLength);
    }
    bool valueTaken(const std::string& key) const {
        auto it = model_.lower_bound({key, 0});
        return it != model_.end() && it->first == key;
    }

    // Growing: three inserts in four operations, removals one by one.
    // Shrinking: three removals in four, a few of them runs of neighbours
    // up to two nodes' worth long. Half the removals take the highest
    // entry, and inserts often bring back a record just removed under its
    // old value: a removal from the top of a leaf leaves the separators
    // above it high, and the value coming back meets them.
    void step(bool growing) {
        if (draw(0, 3) < (growing ? 3 : 1)) {
            if (!removed_.empty() && draw(0, 9) < 3) {
                const int recent = std::min(static_cast<int>(removed_.size()), 8);
                auto it = removed_.end() - 1 - draw(0, recent - 1);
                const std::string key = draw(0, 3) ? it->first : randomKey();
                if (insert(key, it->second)) removed_.erase(it);
            } else {
                insert(randomKey(), nextRecord_++);
            }
            return;
        }
        if (model_.empty()) return;
        const int kind = draw(0, 9);
        if (kind == 0) removeAbsent();
        else if (kind < 6) removeOne(*model_.rbegin());
        else if (!growing && draw(0, 7 + perNode_) == 0) removeRun(1 + draw(0, 2 * perNode_));
        else removeOne(*std::next(model_.begin(), draw(0, static_cast<int>(model_.size()) - 1)));
    }

    // False when a unique key refused the value.
    bool insert(const std::string& key, uint32_t record) {
        const auto e = entryOf(key, record);
        const bool refused = c_.unique && valueTaken(key);
        file_.change([&](NodeStore& store, const InsertOptions& options, bool underTest) {
            if (refused) {
                const KeyHeader before = store.header();
                EXPECT_TRUE(hasDuplicate(store, e.data()));
                try {
                    insertEntry(store, e.data(), options);
                    ADD_FAILURE() << "duplicate value accepted for record " << record;
                } catch (const Error& err) {
                    EXPECT_EQ(err.code(), 40);
                }
                EXPECT_EQ(store.header(), before);
                return;
            }
            insertEntry(store, e.data(), options);
            if (!underTest) return;
            KeyNode buffer(store.header());
            KeyPosition p = searchEntry(store, e.data(), false, buffer);
            ASSERT_EQ(p.status, kPositionFound) << "record " << record << " just inserted";
            ASSERT_EQ(test::entryAt(buffer, p.index), (Entry{key, record}));
            maxDepth_ = std::max(maxDepth_, store.header().treeDepth);
        });
        if (refused) return false;
        model_.insert({key, record});
        return true;
    }

    void removeOne(Entry entry) {
        const auto e = entryOf(entry.first, entry.second);
        file_.change([&](NodeStore& store, const InsertOptions&, bool underTest) {
            ASSERT_TRUE(removeEntry(store, e.data())) << "live record " << entry.second << " not removed";
            if (!underTest) return;
            KeyNode buffer(store.header());
            KeyPosition p = searchEntry(store, e.data(), false, buffer);
            ASSERT_NE(p.status, kPositionFound) << "record " << entry.second << " found after its removal";
        });
        model_.erase(entry);
        removed_.push_back(entry);
    }

    // Neighbours in key order from a random place: whole leaves empty and
    // leave their parents.
    void removeRun(int count) {
        auto it = std::next(model_.begin(), draw(0, static_cast<int>(model_.size()) - 1));
        std::vector<Entry> run;
        for (; it != model_.end() && static_cast<int>(run.size()) < count; ++it) run.push_back(*it);
        for (const Entry& entry : run) {
            removeOne(entry);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

    // An entry that is not there: nothing is removed.
    void removeAbsent() {
        const Entry absent{randomKey(), nextRecord_ + static_cast<uint32_t>(draw(0, 5))};
        const auto e = entryOf(absent.first, absent.second);
        file_.change([&](NodeStore& store, const InsertOptions&, bool) {
            const KeyHeader before = store.header();
            EXPECT_FALSE(removeEntry(store, e.data()));
            EXPECT_EQ(store.header(), before);
        });
    }

    void verify() {
        const std::vector<uint8_t> bytes = file_.bytes();
        if (bytes != file_.plainBytes()) {
            size_t at = 0;
            while (at < bytes.size() && at < file_.plainBytes().size() && bytes[at] == file_.plainBytes()[at]) ++at;
            FAIL() << "store differs from the plain path in block " << at / kBlockSize << " (" << bytes.size()
                   << " bytes against " << file_.plainBytes().size() << ")";
        }
        file_.read([&](NodeStore& store) { verifyReads(store); });
    }

    void verifyReads(NodeStore& store) {
        const KeyHeader& h = store.header();
        std::set<uint32_t> records;
        for (const Entry& e : model_) records.insert(e.second);
        auto problems = checkTree(store, &records);
        ASSERT_TRUE(problems.empty()) << test::describe(problems);
        ASSERT_EQ(h.entryCount, model_.size());

        const std::vector<Entry> sorted(model_.begin(), model_.end());
        ASSERT_EQ(test::scanForward(store), sorted);
        ASSERT_EQ(test::scanBackward(store), std::vector<Entry>(sorted.rbegin(), sorted.rend()));

        KeyNode buffer(h);
        auto expectAt = [&](const KeyPosition& p, uint32_t status, const Entry& want, const char* what) {
            ASSERT_EQ(p.status, status) << what << " for record " << want.second;
            ASSERT_EQ(test::entryAt(buffer, p.index), want) << what;
            ASSERT_EQ(p.recordNumber, want.second) << what;
        };
        for (size_t k = 0; k < sorted.size(); ++k) {
            const Entry& want = sorted[k];
            const auto e = entryOf(want.first, want.second);
            const KeyPosition p = searchEntry(store, e.data(), false, buffer);
            expectAt(p, kPositionFound, want, "exact search");
            if (::testing::Test::HasFatalFailure()) return;
            ASSERT_EQ(ordinalOf(store, p), k + 1);
            expectAt(entryAtOrdinal(store, static_cast<uint32_t>(k + 1), buffer), kPositionFound, want, "ordinal");
            if (::testing::Test::HasFatalFailure()) return;
            if (k > 0 && sorted[k - 1].first == want.first) continue;
            // The first entry of its key value: record 0 and any record find
            // it, and the duplicate test sees the others of its value.
            const auto byValue = entryOf(want.first, 0);
            expectAt(searchEntry(store, byValue.data(), false, buffer), kPositionFound, want, "search by value");
            const auto anyRecord = entryOf(want.first, 1 + static_cast<uint32_t>(draw(0, 1000)));
            expectAt(searchEntry(store, anyRecord.data(), true, buffer), kPositionFound, want, "any-record search");
            if (::testing::Test::HasFatalFailure()) return;
            const bool others = k + 1 < sorted.size() && sorted[k + 1].first == want.first;
            ASSERT_TRUE(hasDuplicate(store, byValue.data()));
            ASSERT_EQ(hasDuplicate(store, e.data(), want.second), others) << "record " << want.second;
        }
        if (!sorted.empty()) {
            KeyPosition p = entryAtOrdinal(store, static_cast<uint32_t>(sorted.size()) + 3, buffer);
            ASSERT_EQ(test::entryAt(buffer, p.index), sorted.back());
        }

        // Places between and beyond the entries: absent key values, and
        // record numbers among the entries of a value.
        for (int probe = 0; probe < 40; ++probe) {
            const std::string key = randomKey(true);
            const uint32_t record = probe % 4 == 0 ? 0 : static_cast<uint32_t>(draw(1, static_cast<int>(nextRecord_)));
            const auto e = entryOf(key, record);
            KeyPosition p = searchEntry(store, e.data(), false, buffer);
            auto want = model_.lower_bound({key, record});
            if (want == model_.end()) {
                ASSERT_EQ(p.status, kPositionPastEnd);
                ASSERT_EQ(p.node, h.lastLeaf);
                ASSERT_EQ(p.index, buffer.count());
            } else {
                bool match = want->first == key && (record == 0 || want->second == record);
                expectAt(p, match ? kPositionFound : kPositionAfter, *want, "search between entries");
                if (::testing::Test::HasFatalFailure()) return;
                ASSERT_EQ(ordinalOf(store, p), std::distance(model_.begin(), want) + 1);
            }
            if (!valueTaken(key)) {
                ASSERT_FALSE(hasDuplicate(store, entryOf(key, 0).data()));
            }
        }
    }

    ModelCase c_;
    std::mt19937 rng_;
    KeyFileUnderTest file_;
    int perNode_;
    std::set<Entry> model_;
    std::vector<Entry> removed_;  // removed entries not inserted again, oldest first
    uint32_t nextRecord_ = 1;
    uint16_t maxDepth_ = 1;
};

class BtreeModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(BtreeModelTest, SeededRunsMatchSortedModel) {
    const ModelCase& c = GetParam();
    const int seeds = fromEnvironment("VDL_BTREE_MODEL_SEEDS", c.seeds);
    const uint32_t first = static_cast<uint32_t>(fromEnvironment("VDL_BTREE_MODEL_FIRST_SEED", kSeedBase));
    uint16_t depth = 1;
    for (int s = 0; s < seeds; ++s) {
        const uint32_t seed = first + static_cast<uint32_t>(s);
        SCOPED_TRACE("seed " + std::to_string(seed));
        TreeModel model(c, seed);
        try {
            model.run();
        } catch (const Error& e) {
            FAIL() << "error " << e.code() << ": " << e.what();
        }
        if (::testing::Test::HasFailure()) return;
        depth = std::max(depth, model.maxDepth());
    }
    if (first == kSeedBase && seeds >= c.seeds) {
        EXPECT_GE(depth, c.depth);
    }
}

// Two entries a node (245-byte keys) and four (100-byte keys) make deep
// trees of few entries, where separators left high by removals meet new
// highest values; thirty-one (12-byte keys) make wide ones.
INSTANTIATE_TEST_SUITE_P(
    Keys, BtreeModelTest,
    ::testing::Values(
        //        name                     key  unique range  wave   ops batch seeds depth store
        ModelCase{"Keys245Duplicates",     245, false,     6,   60, 2000,  40, 30, 5, Store::Memory},
        ModelCase{"Keys245Unique",         245, true,     90,   60, 2000,  40, 40, 5, Store::Memory},
        ModelCase{"Keys100Duplicates",     100, false,    12,  100, 2000,  40, 40, 4, Store::Memory},
        ModelCase{"Keys100Unique",         100, true,    200,  100, 2000,  40, 30, 4, Store::Memory},
        ModelCase{"Keys12Duplicates",       12, false,    40, 1500, 6000, 250,  3, 3, Store::Memory},
        ModelCase{"Keys12Unique",           12, true,  60000, 1500, 6000, 250,  3, 3, Store::Memory},
        ModelCase{"Keys100DuplicatesFile",  100, false,   12,  100, 2000,  40,  2, 4, Store::File},
        ModelCase{"Keys245UniqueCached",    245, true,    90,   60, 2000,  40,  4, 5, Store::CachedFile},
        ModelCase{"Keys100DuplicatesCached",100, false,   12,  100, 2000,  40,  4, 4, Store::CachedFile},
        ModelCase{"Keys12DuplicatesCached",  12, false,   40, 1500, 6000, 250,  1, 3, Store::CachedFile}),
    [](const auto& info) { return std::string(info.param.name); });

// The carry-up of a new highest value goes on past a parent whose entry
// already holds that value; the sequence the fault was reported with (two
// entries a node, five levels by the end). Inserting 23/801 gives a leaf a
// new highest 23 that its parent already holds, while the separator above
// that parent is still the 24 left by removing 24/738. A carry that stopped
// at the equal parent kept that 24; appending 23/803 and removing it again
// then copied it up one level only, over a root at 23, and 24/467 went in
// below a root entry that does not bound it: searches for it answered past
// the end. A carry that goes on lowers the 24 at 23/801 already.
TEST(BtreeInsert, CarryUpPassesParentThatAlreadyHoldsTheValue) {
    constexpr uint32_t kKeyLength = 245;  // two entries a node
    MemoryNodeStore store(emptyKeyHeader(kKeyAttrDuplicates, 1, kKeyLength));
    struct Step {
        bool insert;
        uint32_t value;
        uint32_t record;
    };
    const Step steps[] = {{true, 24, 738}, {true, 21, 739},  {true, 12, 121},  {true, 22, 742}, {true, 22, 743},
                          {true, 17, 744}, {true, 0, 784},   {true, 23, 785},  {true, 1, 508},  {true, 6, 788},
                          {false, 24, 738}, {true, 1, 798},  {true, 23, 801},  {true, 23, 803}, {true, 0, 804},
                          {false, 23, 803}, {true, 24, 467}};
    std::set<Entry> model;
    for (const Step& s : steps) {
        const auto e = entryOf(keyOf(s.value, kKeyLength), s.record);
        if (s.insert) {
            insertEntry(store, e.data());
            model.insert({keyOf(s.value, kKeyLength), s.record});
        } else {
            ASSERT_TRUE(removeEntry(store, e.data()));
            model.erase({keyOf(s.value, kKeyLength), s.record});
        }
        auto problems = checkTree(store);
        ASSERT_TRUE(problems.empty()) << "after " << (s.insert ? "insert " : "remove ") << s.value << "/" << s.record
                                      << "\n" << test::describe(problems);
    }
    KeyNode buffer(store.header());
    for (const Entry& want : model) {
        KeyPosition p = searchEntry(store, entryOf(want.first, want.second).data(), false, buffer);
        ASSERT_EQ(p.status, kPositionFound) << "record " << want.second;
        EXPECT_EQ(test::entryAt(buffer, p.index), want);
    }
    KeyPosition p = searchEntry(store, entryOf(keyOf(24, kKeyLength), 0).data(), false, buffer);
    EXPECT_EQ(p.status, kPositionFound);
    EXPECT_EQ(p.recordNumber, 467u);
    EXPECT_TRUE(hasDuplicate(store, entryOf(keyOf(24, kKeyLength), 0).data()));
    EXPECT_TRUE(removeEntry(store, entryOf(keyOf(24, kKeyLength), 467).data()));
}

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
