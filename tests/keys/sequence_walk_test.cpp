// Positioning and stepping in key order, checked against a sorted model:
// a real key file on disk, a file block built by hand, and the sequence
// operations called as the dispatcher calls them. Skips and end tests do not
// read records, so they show the position logic alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "common/le.h"
#include "common/call.h"
#include "key_fixture.h"
#include "keys/btree_insert.h"
#include "keys/btree_remove.h"
#include "keys/btree_store.h"
#include "keys/key_value.h"
#include "table/sequence.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "vdl/codes.h"

namespace vdl::keys {
namespace {

using Item = std::pair<int32_t, uint32_t>;  // key value, record number

// One key of `components` 4-byte signed fields: the first carries the
// value, the others stay zero and only make entries long (fewer per node).
class SequenceWalk {
public:
    explicit SequenceWalk(size_t components)
        : fixture_(std::vector<test::FieldDecl>(components, test::FieldDecl{kTypeLong, 4}), VDL_KA_DUPLICATES),
          fcb_(*fixture_.key().owner) {
        int error = 0;
        handle_ = platform::openShared(dir_.file("T.K01"),
                                       platform::kOpenReadWrite | platform::kOpenBinary | platform::kOpenCreate |
                                           platform::kOpenTruncate,
                                       platform::kDenyNone, &error);
        EXPECT_GE(handle_, 0) << error;
        tree_ = std::make_unique<FileNodeStore>(FileNodeStore::create(
            nullptr, handle_, emptyKeyHeader(kKeyAttrDuplicates, static_cast<uint8_t>(components),
                                             componentsLength(fixture_.key()))));
        key().keyHandle = handle_;
        fcb_.positionEntry = positionEntry_.data();
        fcb_.keys = &key();
        fcb_.keyCount = 1;
    }
    ~SequenceWalk() { platform::closeHandle(handle_); }

    Drv_KCB& key() { return fixture_.key(); }
    Drv_FCB& fcb() { return fcb_; }
    FileNodeStore& tree() { return *tree_; }
    const std::vector<Item>& items() const { return items_; }

    std::vector<uint8_t> entryOf(int32_t value, uint32_t record) {
        fixture_.set(0, &value);
        std::vector<uint8_t> entry(4 + componentsLength(key()));
        buildKeyEntry(key(), recordOf(key()), std::span<uint8_t>(entry), record);
        return entry;
    }
    void add(int32_t value, uint32_t record) {
        insertEntry(*tree_, entryOf(value, record).data());
        items_.insert(std::upper_bound(items_.begin(), items_.end(), Item{value, record}), {value, record});
    }
    void remove(const Item& item) {
        ASSERT_TRUE(removeEntry(*tree_, entryOf(item.first, item.second).data()));
        items_.erase(std::find(items_.begin(), items_.end(), item));
    }

    // A call as the dispatcher makes it, after the entry noted the
    // positioning's arguments; the entry records the operation afterwards.
    int32_t op(uint32_t code, int32_t n = 0) {
        driver::Call call;
        call.code = code;
        call.fcb = &fcb_;
        call.key = &key();
        call.numbers[0] = static_cast<uint32_t>(n);
        int32_t err = 0;
        switch (code) {
            case FILE_SETk: case FILE_SETkk: case FILE_SETkl: case FILE_SETkkl: case FILE_RESETk:
                fcb_.sequenceKey = &key();
                err = positionOperation(call);
                break;
            default:
                err = sequenceOperation(call);
                result_ = call.result;
                break;
        }
        fcb_.lastOp = code;
        return err;
    }
    int32_t setValue(uint32_t code, int32_t value, int32_t n = 0) {
        fixture_.set(0, &value);
        return op(code, n);
    }
    int32_t reset(const Item& item) {
        std::vector<uint8_t> value = entryOf(item.first, item.second);
        fcb_.resetPosition = value.data();
        fcb_.resetPositionLength = static_cast<uint32_t>(value.size());
        int32_t err = op(FILE_RESETk);
        fcb_.resetPosition = nullptr;
        fcb_.resetPositionLength = 0;
        return err;
    }
    VdlResult result() const { return result_; }
    // By value: the block is packed.
    uint32_t positionRecord() const { return fcb_.positionRecord; }

private:
    test::TempDir dir_;
    test::KeyFixture fixture_;
    Drv_FCB& fcb_;
    int handle_ = -1;
    std::unique_ptr<FileNodeStore> tree_;
    std::array<uint8_t, 250> positionEntry_{};
    std::vector<Item> items_;
    VdlResult result_ = 0;
};

// What the sequence must do, on a sorted list: a stored position (an index
// or none) and the starting rule of a positioning not yet used by a fetch.
class Model {
public:
    explicit Model(const std::vector<Item>& items) : items_(items) {}

    void setEnds() { start_ = [this](int d) { return ends(d); }; }
    void setOrdinal(int32_t n) {
        start_ = [this, n](int d) -> std::optional<size_t> {
            if (n <= 0) return ends(d);
            if (items_.empty()) return {};
            return std::min<size_t>(static_cast<size_t>(n), items_.size()) - 1u;
        };
    }
    void setValue(int32_t v) {
        start_ = [this, v](int d) -> std::optional<size_t> {
            if (d > 0) return at(lower(Item{v, 0}));
            return before(std::upper_bound(items_.begin(), items_.end(), Item{v, 0xFFFFFFFFu}) - items_.begin());
        };
    }
    void setEntry(int32_t v, int32_t r) {
        const Item e{v, r <= 0 ? 1u : static_cast<uint32_t>(r)};
        start_ = [this, e](int d) -> std::optional<size_t> {
            size_t i = lower(e);
            if (d > 0) return at(i);
            if (i < items_.size() && items_[i] == e) return i;
            return before(i);
        };
    }

    // One fetch: the new index, or none. `move` stores it (skip), otherwise
    // the position stays (end tests).
    std::optional<size_t> fetch(int d, bool move) {
        std::optional<size_t> next;
        if (start_) {
            next = start_(d);
        } else if (pos_) {
            size_t p = *pos_;
            if (d > 0 && p + 1 < items_.size()) next = p + 1;
            if (d < 0 && p > 0) next = p - 1;
        }
        start_ = nullptr;
        if (move && next) pos_ = next;
        return next;
    }
    std::optional<size_t> position() const { return pos_; }
    void dropStart() { start_ = nullptr; }

private:
    std::optional<size_t> ends(int d) const {
        if (items_.empty()) return {};
        return d > 0 ? 0u : items_.size() - 1u;
    }
    size_t lower(const Item& e) const { return std::lower_bound(items_.begin(), items_.end(), e) - items_.begin(); }
    std::optional<size_t> at(size_t i) const { return i < items_.size() ? std::optional<size_t>(i) : std::nullopt; }
    std::optional<size_t> before(size_t i) const { return i > 0 ? std::optional<size_t>(i - 1) : std::nullopt; }

    const std::vector<Item>& items_;
    std::function<std::optional<size_t>(int)> start_;
    std::optional<size_t> pos_;
};

TEST(SequenceWalkTest, RandomPositioningsAndSkipsFollowTheSortedModel) {
    SequenceWalk walk(6);  // 28-byte entries: 17 per node, a tree of depth 3
    std::mt19937 rng(20261222);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (uint32_t r = 1; r <= 700; ++r) walk.add(pick(-20, 120), r);  // many duplicates
    ASSERT_EQ(walk.tree().header().treeDepth, 3);

    Model model(walk.items());
    for (int round = 0; round < 3000; ++round) {
        const auto& items = walk.items();
        switch (pick(0, 9)) {
            case 0:
                ASSERT_EQ(walk.op(FILE_SETk), 0);
                model.setEnds();
                break;
            case 1: {
                int32_t n = pick(-2, static_cast<int>(items.size()) + 3);
                ASSERT_EQ(walk.op(FILE_SETkl, n), 0);
                model.setOrdinal(n);
                break;
            }
            case 2: {
                int32_t v = pick(-25, 125);
                ASSERT_EQ(walk.setValue(FILE_SETkk, v), 0);
                model.setValue(v);
                break;
            }
            case 3: {
                int32_t v = pick(-25, 125);
                int32_t r = pick(-1, 720);
                ASSERT_EQ(walk.setValue(FILE_SETkkl, v, r), 0);
                model.setEntry(v, r);
                break;
            }
            case 4: {
                const Item& e = items[static_cast<size_t>(pick(0, static_cast<int>(items.size()) - 1))];
                ASSERT_EQ(walk.reset(e), 0);
                model.setEntry(e.first, static_cast<int32_t>(e.second));
                break;
            }
            case 5:
            case 6: {
                const bool forward = round % 2 == 0;
                ASSERT_EQ(walk.op(forward ? FILE_EOF : FILE_BOF), 0);
                const bool none = !model.fetch(forward ? 1 : -1, false);
                ASSERT_EQ(walk.result(), none ? 1u : 0u) << "round " << round;
                break;
            }
            default: {
                int32_t n = pick(-4, 4);
                int32_t expected = 0;
                for (int i = 0; i < std::abs(n); ++i) {
                    if (!model.fetch(n < 0 ? -1 : 1, true)) {
                        expected = VDL_E_END;
                        break;
                    }
                }
                if (n == 0) model.dropStart();  // a skip of 0 still uses up a positioning
                ASSERT_EQ(walk.op(FILE_SKIP, n), expected) << "round " << round << " skip " << n;
                // A positioning stores its own argument as position record,
                // so the record is compared after a skip that moved.
                if (expected == 0 && n != 0) {
                    ASSERT_EQ(walk.positionRecord(), items[*model.position()].second) << "round " << round;
                }
                break;
            }
        }
    }
}

TEST(SequenceWalkTest, EmptyKeyHasNoRecordInEitherDirection) {
    SequenceWalk walk(1);
    for (uint32_t code : {FILE_SETk, FILE_SETkl}) {
        ASSERT_EQ(walk.op(code, 1), 0);
        EXPECT_EQ(walk.op(FILE_SKIP, 1), VDL_E_END);
        ASSERT_EQ(walk.op(code, 1), 0);
        EXPECT_EQ(walk.op(FILE_SKIP, -1), VDL_E_END);
    }
    ASSERT_EQ(walk.op(FILE_EOF), 0);
    EXPECT_EQ(walk.result(), 1u);
    EXPECT_EQ(walk.op(FILE_RECORDSk), 0);
    EXPECT_EQ(walk.result(), 0u);
}

// Counts and places on trees of one, two and three levels; an ordinal past
// the end lands on the last entry.
TEST(SequenceWalkTest, OrdinalsAndCountsOnTreesOfEveryDepth) {
    struct Case {
        uint32_t entries;
        uint16_t depth;
    };
    for (Case c : {Case{9, 1}, Case{90, 2}, Case{500, 3}}) {
        SequenceWalk walk(6);
        for (uint32_t r = 1; r <= c.entries; ++r) walk.add(static_cast<int32_t>((r * 7919u) % 101u), r);
        ASSERT_EQ(walk.tree().header().treeDepth, c.depth) << c.entries;
        const auto& items = walk.items();

        ASSERT_EQ(walk.op(FILE_RECORDSk), 0);
        EXPECT_EQ(walk.result(), c.entries);

        for (uint32_t n : {1u, 2u, c.entries / 2, c.entries - 1, c.entries, c.entries + 1, c.entries + 50}) {
            ASSERT_EQ(walk.op(FILE_SETkl, static_cast<int32_t>(n)), 0);
            ASSERT_EQ(walk.op(FILE_SKIP, 1), 0);
            const size_t want = std::min(n, c.entries) - 1u;
            EXPECT_EQ(walk.positionRecord(), items[want].second) << c.entries << " ordinal " << n;

            // The place of a current record in the key, found from its entry.
            Drv_FCB& fcb = walk.fcb();
            fcb.fileFlags |= VDL_FF_CURRENT_VALID;
            fcb.currentRecord = items[want].second;
            std::vector<uint8_t> entry = walk.entryOf(items[want].first, items[want].second);
            std::copy(entry.begin(), entry.end(), walk.key().currentEntry);
            walk.key().currentEntryNull = 0;
            ASSERT_EQ(walk.op(FILE_POINTERk), 0);
            EXPECT_EQ(walk.result(), want + 1u);
        }
        // Backwards from an ordinal past the end also starts on the last.
        ASSERT_EQ(walk.op(FILE_SETkl, static_cast<int32_t>(c.entries) + 9), 0);
        ASSERT_EQ(walk.op(FILE_SKIP, -1), 0);
        EXPECT_EQ(walk.positionRecord(), items.back().second);

        // A current record without an entry counts as the whole key.
        walk.key().currentEntryNull = 1;
        ASSERT_EQ(walk.op(FILE_POINTERk), 0);
        EXPECT_EQ(walk.result(), c.entries);
        walk.fcb().fileFlags &= ~VDL_FF_CURRENT_VALID;
        ASSERT_EQ(walk.op(FILE_POINTERk), 0);
        EXPECT_EQ(walk.result(), 0u);
    }
}

// The tree changes under a stored position: entries around it are added
// and removed, the position itself too, and the change is flagged as record
// writes flag it. The next step neither repeats nor skips a survivor.
TEST(SequenceWalkTest, StepAfterTheTreeChangedFindsThePlaceAgain) {
    SequenceWalk walk(6);
    for (uint32_t r = 1; r <= 200; ++r) walk.add(static_cast<int32_t>(r / 3), r);
    std::mt19937 rng(5);
    uint32_t next = 201;
    for (int forward = 0; forward < 2; ++forward) {
        const int d = forward ? 1 : -1;
        ASSERT_EQ(walk.op(FILE_SETk), 0);
        ASSERT_EQ(walk.op(FILE_SKIP, d), 0);
        std::vector<Item> seen{*std::find_if(walk.items().begin(), walk.items().end(), [&](const Item& i) {
            return i.second == walk.positionRecord();
        })};
        std::vector<Item> before = walk.items();
        std::vector<Item> removed;
        for (int guard = 0; guard < 5000; ++guard) {
            // Change the tree: remove a random entry (sometimes the one at
            // the position) and add one.
            const auto& items = walk.items();
            Item victim = items[std::uniform_int_distribution<size_t>(0, items.size() - 1)(rng)];
            if (guard % 7 == 0) victim = seen.back();
            if (std::find(removed.begin(), removed.end(), victim) == removed.end()) {
                walk.remove(victim);
                removed.push_back(victim);
            }
            walk.add(std::uniform_int_distribution<int32_t>(0, 70)(rng), next++);
            walk.fcb().fileFlags |= VDL_FF_RESEARCH_POSITION;
            int32_t err = walk.op(FILE_SKIP, d);
            if (err == VDL_E_END) break;
            ASSERT_EQ(err, 0);
            const uint32_t r = walk.positionRecord();
            auto it = std::find_if(walk.items().begin(), walk.items().end(), [&](const Item& i) { return i.second == r; });
            ASSERT_NE(it, walk.items().end());
            if (d > 0)
                ASSERT_LT(seen.back(), *it);
            else
                ASSERT_LT(*it, seen.back());
            seen.push_back(*it);
        }
        // Every entry there from the start to the end of the walk was seen.
        for (const Item& e : before) {
            bool survived = std::find(removed.begin(), removed.end(), e) == removed.end();
            bool wasSeen = std::find(seen.begin(), seen.end(), e) != seen.end();
            if (survived) {
                EXPECT_TRUE(wasSeen) << e.first << "/" << e.second;
            }
        }
    }
}

// A leaf whose right link points back at itself: walks by ordinal end with
// 46 instead of going round for ever.
TEST(SequenceWalkTest, CycleInTheLeafChainEndsWithDamage) {
    SequenceWalk walk(6);
    for (uint32_t r = 1; r <= 90; ++r) walk.add(static_cast<int32_t>(r), r);
    KeyNode node(walk.tree().header());
    KeyPosition first;
    ASSERT_TRUE(firstEntry(walk.tree(), first, node));
    node.setNext(first.node);
    walk.tree().writeNode(first.node, node);

    ASSERT_EQ(walk.op(FILE_SETkl, 80), 0);
    EXPECT_EQ(walk.op(FILE_SKIP, 1), VDL_E_BAD_KEY);
}

TEST(SequenceWalkTest, ClosedKeyFileAnswers38) {
    SequenceWalk walk(1);
    walk.add(1, 1);
    ASSERT_EQ(walk.op(FILE_SETk), 0);
    walk.key().keyHandle = -1;
    EXPECT_EQ(walk.op(FILE_SKIP, 1), VDL_E_KEY_NOT_OPEN);
    EXPECT_EQ(walk.op(FILE_SETk), VDL_E_KEY_NOT_OPEN);
    EXPECT_EQ(walk.op(FILE_RECORDSk), VDL_E_KEY_NOT_OPEN);
}

}  // namespace
}  // namespace vdl::keys
