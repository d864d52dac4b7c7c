// Sequential and keyed reads through the driver entry, as a program makes
// them: positionings followed by runs of next, previous and skips in both
// orders, compared with a sorted model, and the reads by value, ordinal and
// saved position.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "common/le.h"
#include "sequence_table.h"
#include "temp_dir.h"

namespace vdl::test {
namespace {

using Item = std::pair<int32_t, uint32_t>;  // key value, record number

// The key bytes of a 4-byte signed field: big-endian with the sign inverted.
std::string keyPosition(const Item& item) {
    uint8_t bytes[8];
    le::put32(bytes, item.second);
    const uint32_t v = static_cast<uint32_t>(item.first) ^ 0x80000000u;
    bytes[4] = static_cast<uint8_t>(v >> 24);
    bytes[5] = static_cast<uint8_t>(v >> 16);
    bytes[6] = static_cast<uint8_t>(v >> 8);
    bytes[7] = static_cast<uint8_t>(v);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A key-order sequence over a sorted list: a stored index, the starting
// rule of a positioning the next fetch uses, and whether the last operation
// was a skip (a read then takes the entry the skip reached).
class KeyModel {
public:
    explicit KeyModel(std::vector<Item> items) : items_(std::move(items)) {}
    const std::vector<Item>& items() const { return items_; }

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
            if (d > 0) return at(lower({v, 0}));
            return before(std::upper_bound(items_.begin(), items_.end(), Item{v, 0xFFFFFFFFu}) - items_.begin());
        };
    }
    void setEntry(int32_t v, uint32_t r) {
        start_ = [this, e = Item{v, r}](int d) -> std::optional<size_t> {
            size_t i = lower(e);
            if (d > 0) return at(i);
            if (i < items_.size() && items_[i] == e) return i;
            return before(i);
        };
    }

    // NEXT / PREV: the record read, or none (33).
    std::optional<uint32_t> read(int d) {
        std::optional<size_t> i = skipped_ && !start_ ? pos_ : target(d);
        finish(false);
        if (!i) return {};
        pos_ = i;
        return items_[*i].second;
    }
    // SKIP n: 0 or 33.
    int32_t skip(int32_t n) {
        int32_t err = 0;
        for (int32_t k = 0; k < std::abs(n); ++k) {
            std::optional<size_t> i = target(n < 0 ? -1 : 1);
            start_ = nullptr;
            if (!i) {
                err = VDL_E_END;
                break;
            }
            pos_ = i;
        }
        finish(true);
        return err;
    }
    // EOF / BOF: 1 when there is no record that way.
    uint32_t peek(int d) {
        bool none = !target(d);
        finish(false);
        return none ? 1u : 0u;
    }

private:
    std::optional<size_t> target(int d) const {
        if (start_) return start_(d);
        if (!pos_) return {};
        if (d > 0) return *pos_ + 1 < items_.size() ? std::optional<size_t>(*pos_ + 1) : std::nullopt;
        return *pos_ > 0 ? std::optional<size_t>(*pos_ - 1) : std::nullopt;
    }
    void finish(bool skipped) {
        start_ = nullptr;
        skipped_ = skipped;
    }
    std::optional<size_t> ends(int d) const {
        if (items_.empty()) return {};
        return d > 0 ? 0u : items_.size() - 1u;
    }
    size_t lower(const Item& e) const { return std::lower_bound(items_.begin(), items_.end(), e) - items_.begin(); }
    std::optional<size_t> at(size_t i) const { return i < items_.size() ? std::optional<size_t>(i) : std::nullopt; }
    std::optional<size_t> before(size_t i) const { return i > 0 ? std::optional<size_t>(i - 1) : std::nullopt; }

    std::vector<Item> items_;
    std::function<std::optional<size_t>(int)> start_;
    std::optional<size_t> pos_;
    bool skipped_ = false;
};

class SequenceEntryTest : public ::testing::Test {
protected:
    TempDir dir;
    FileDecl fileDecl = sequenceDecl(dir.file("seq"));
};

// Random positionings and fetch runs on the key with duplicates and on the
// key that leaves zero values out.
TEST_F(SequenceEntryTest, KeyOrderFollowsTheSortedModel) {
    SequenceTable::create(fileDecl);
    SequenceTable t(fileDecl, 0x22);
    std::mt19937 rng(1222);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::map<uint32_t, std::pair<int32_t, int32_t>> live;  // record -> (val, opt)
    for (uint32_t r = 1; r <= 400; ++r) {
        int32_t val = pick(0, 40), opt = r % 3 == 0 ? 0 : pick(1, 25);
        ASSERT_EQ(t.add(static_cast<int32_t>(r), val, opt), 0);
        live[r] = {val, opt};
    }
    for (int i = 0; i < 60; ++i) {
        uint32_t r = static_cast<uint32_t>(pick(1, 400));
        if (live.erase(r)) {
            ASSERT_EQ(t.remove(r), 0);
        }
    }

    for (size_t keyIndex : {1u, 2u}) {
        std::vector<Item> items;
        for (auto& [r, v] : live) {
            int32_t value = keyIndex == 1 ? v.first : v.second;
            if (keyIndex == 2 && value == 0) continue;
            items.push_back({value, r});
        }
        std::sort(items.begin(), items.end());
        KeyModel model(items);
        VdlKeyDecl* key = t.key(keyIndex);
        auto setField = [&](int32_t v) { t.decl().setInt(keyIndex == 1 ? "SEQ:VAL" : "SEQ:OPT", v); };
        // The sequence follows this key from here on.
        ASSERT_EQ(call(t.file(), FILE_SETk, key).error, 0);
        model.setEnds();

        for (int round = 0; round < 1500; ++round) {
            SCOPED_TRACE("key " + std::to_string(keyIndex) + " round " + std::to_string(round));
            switch (pick(0, 11)) {
                case 0:
                    ASSERT_EQ(call(t.file(), FILE_SETk, key).error, 0);
                    model.setEnds();
                    break;
                case 1: {
                    int32_t n = pick(-1, static_cast<int>(items.size()) + 2);
                    ASSERT_EQ(call(t.file(), FILE_SETkl, key, {n}).error, 0);
                    model.setOrdinal(n);
                    break;
                }
                case 2: {
                    int32_t v = pick(-2, 42);
                    setField(v);
                    ASSERT_EQ(call(t.file(), FILE_SETkk, key).error, 0);
                    model.setValue(v);
                    break;
                }
                case 3: {
                    int32_t v = pick(-2, 42), r = pick(-1, 405);
                    setField(v);
                    ASSERT_EQ(call(t.file(), FILE_SETkkl, key, {r}).error, 0);
                    model.setEntry(v, r <= 0 ? 1u : static_cast<uint32_t>(r));
                    break;
                }
                case 4: {
                    const Item& e = items[static_cast<size_t>(pick(0, static_cast<int>(items.size()) - 1))];
                    ASSERT_EQ(call(t.file(), FILE_RESETk, key, {}, {keyPosition(e)}).error, 0);
                    model.setEntry(e.first, e.second);
                    break;
                }
                case 5: {
                    int32_t n = pick(-3, 3);
                    ASSERT_EQ(call(t.file(), FILE_SKIP, nullptr, {n}).error, model.skip(n));
                    break;
                }
                case 6: {
                    const bool forward = pick(0, 1) == 1;
                    auto r = call(t.file(), forward ? FILE_EOF : FILE_BOF);
                    ASSERT_EQ(r.error, 0);
                    ASSERT_EQ(r.value, model.peek(forward ? 1 : -1));
                    break;
                }
                default: {
                    const bool forward = pick(0, 2) != 0;
                    auto [err, num] = t.read(forward ? FILE_NEXT : FILE_PREV);
                    std::optional<uint32_t> want = model.read(forward ? 1 : -1);
                    ASSERT_EQ(err, want ? 0 : VDL_E_END);
                    if (want) {
                        ASSERT_EQ(static_cast<uint32_t>(num), *want);
                    }
                    break;
                }
            }
        }
    }
}

// A positioning holds for the fetch right after it only: any operation in
// between makes the fetch step on from where the sequence stood.
TEST_F(SequenceEntryTest, PositioningCountsOnlyForTheNextFetch) {
    SequenceTable::create(fileDecl);
    SequenceTable t(fileDecl, 0x22);
    for (int32_t r = 1; r <= 6; ++r) ASSERT_EQ(t.add(r, r, r), 0);
    VdlKeyDecl* byNum = t.key(0);
    ASSERT_EQ(call(t.file(), FILE_SETk, byNum).error, 0);
    for (int32_t r = 1; r <= 4; ++r) ASSERT_EQ(t.read(FILE_NEXT), std::make_pair(0, r));
    ASSERT_EQ(call(t.file(), FILE_SETk, byNum).error, 0);
    ASSERT_EQ(call(t.file(), FILE_GETfl, nullptr, {4}).error, 0);
    EXPECT_EQ(t.read(FILE_NEXT), std::make_pair(0, 5)) << "the positioning before the get started the key again";
}

// A key entry that leads to a deleted record: in a file no other process
// writes that is a damaged key (46), never the end of the sequence. In a
// shared file another process may have deleted the record between the two
// reads: the fetch looks again once, and an entry still leading to a deleted
// record then ends the sequence as before.
TEST_F(SequenceEntryTest, EntryOnADeletedRecordIsDamageUnlessShared) {
    SequenceTable::create(fileDecl);
    {
        SequenceTable t(fileDecl, 0x22);
        for (int32_t r = 1; r <= 5; ++r) ASSERT_EQ(t.add(r, r, r), 0);
    }
    // Record 3 marked deleted behind the keys' back.
    std::fstream data(dir.file("seq.DAT"), std::ios::in | std::ios::out | std::ios::binary);
    uint8_t header[85];
    data.read(reinterpret_cast<char*>(header), sizeof header);
    const uint32_t slot = le::u16(header + 19), first = le::u32(header + 21);
    data.seekp(first + 2 * slot);
    data.put(static_cast<char>(0x10));
    data.close();

    for (const auto& [mode, third] : {std::pair{0x22, int32_t{VDL_E_BAD_KEY}}, std::pair{0x42, int32_t{VDL_E_END}}}) {
        SequenceTable t(fileDecl, static_cast<uint32_t>(mode));
        ASSERT_EQ(call(t.file(), FILE_SETk, t.key(0)).error, 0);
        EXPECT_EQ(t.read(FILE_NEXT).second, 1);
        EXPECT_EQ(t.read(FILE_NEXT).second, 2);
        EXPECT_EQ(t.read(FILE_NEXT).first, third) << "mode " << mode;
    }
}

// The cases a program meets most: equal values, the ends, the end test.
TEST_F(SequenceEntryTest, EqualValuesEndsAndEndTests) {
    SequenceTable::create(fileDecl);
    SequenceTable t(fileDecl, 0x22);
    // Records 4, 9 and 12 hold value 50; the others 10 * r + 1.
    for (int32_t r = 1; r <= 14; ++r)
        ASSERT_EQ(t.add(r, r == 4 || r == 9 || r == 12 ? 50 : 10 * r + 1, r % 2 ? r : 0), 0);
    VdlKeyDecl* byVal = t.key(1);

    struct Case {
        const char* what;
        std::function<void()> position;
        uint32_t code;
        int32_t record;
    };
    const Case cases[] = {
        {"value, next: first equal", [&] { t.decl().setInt("SEQ:VAL", 50); call(t.file(), FILE_SETkk, byVal); }, FILE_NEXT, 4},
        {"value, previous: last equal", [&] { t.decl().setInt("SEQ:VAL", 50); call(t.file(), FILE_SETkk, byVal); }, FILE_PREV, 12},
        {"value and record, next", [&] { t.decl().setInt("SEQ:VAL", 50); call(t.file(), FILE_SETkkl, byVal, {9}); }, FILE_NEXT, 9},
        {"value and record, previous", [&] { t.decl().setInt("SEQ:VAL", 50); call(t.file(), FILE_SETkkl, byVal, {9}); }, FILE_PREV, 9},
        {"key ends, next", [&] { call(t.file(), FILE_SETk, byVal); }, FILE_NEXT, 1},
        {"key ends, previous", [&] { call(t.file(), FILE_SETk, byVal); }, FILE_PREV, 14},
        {"file from 0, previous", [&] { call(t.file(), FILE_SETfl, nullptr, {0}); }, FILE_PREV, 14},
        {"file from 0, next", [&] { call(t.file(), FILE_SETfl, nullptr, {0}); }, FILE_NEXT, 1},
        {"file from value in a key", [&] { t.decl().setInt("SEQ:VAL", 45); call(t.file(), FILE_SETfk, byVal); }, FILE_NEXT, 4},
        {"file past the end, previous", [&] { call(t.file(), FILE_SETfl, nullptr, {99}); }, FILE_PREV, 14},
    };
    for (const Case& c : cases) {
        c.position();
        auto [err, num] = t.read(c.code);
        EXPECT_EQ(err, 0) << c.what;
        EXPECT_EQ(num, c.record) << c.what;
    }

    // Past the last entry: 33, and the position stays on the last record.
    ASSERT_EQ(call(t.file(), FILE_SETk, byVal).error, 0);
    ASSERT_EQ(call(t.file(), FILE_PREV).error, 0);  // record 14 (value 140)
    EXPECT_EQ(call(t.file(), FILE_EOF).value, 1u);
    EXPECT_EQ(t.read(FILE_NEXT).first, VDL_E_END);
    EXPECT_EQ(t.read(FILE_PREV), std::make_pair(0, 13));

    // Skip 3 then next: the third entry after the current one in key order,
    // the fourth record after it in file order.
    ASSERT_EQ(call(t.file(), FILE_SETk, byVal).error, 0);
    ASSERT_EQ(call(t.file(), FILE_NEXT).error, 0);  // record 1
    ASSERT_EQ(call(t.file(), FILE_SKIP, nullptr, {3}).error, 0);
    EXPECT_EQ(t.read(FILE_NEXT).second, 4);  // 1, 2, 3, then value 50: records 4, 9, 12
    ASSERT_EQ(call(t.file(), FILE_SETf).error, 0);
    ASSERT_EQ(call(t.file(), FILE_NEXT).error, 0);
    ASSERT_EQ(call(t.file(), FILE_SKIP, nullptr, {3}).error, 0);
    EXPECT_EQ(t.read(FILE_NEXT).second, 5);

    // By ordinal and by value.
    EXPECT_EQ(t.read(FILE_GETkl, byVal, {0}).first, VDL_E_NOT_FOUND);
    EXPECT_EQ(t.read(FILE_GETkl, byVal, {15}).first, VDL_E_NOT_FOUND);
    EXPECT_EQ(t.read(FILE_GETkl, byVal, {5}), std::make_pair(0, 9));
    t.decl().setInt("SEQ:VAL", 50);
    EXPECT_EQ(t.read(FILE_GETk, byVal), std::make_pair(0, 4));
    t.decl().setInt("SEQ:VAL", 52);
    EXPECT_EQ(t.read(FILE_GETk, byVal).first, VDL_E_NOT_FOUND);
    EXPECT_EQ(call(t.file(), FILE_RECORDSk, byVal).value, 14u);

    // The place of the current record; one without an entry in the key
    // that leaves zeros out counts as that key's whole count.
    ASSERT_EQ(call(t.file(), FILE_GETfl, nullptr, {12}).error, 0);
    EXPECT_EQ(call(t.file(), FILE_POINTERk, byVal).value, 6u);
    ASSERT_EQ(call(t.file(), FILE_GETfl, nullptr, {2}).error, 0);
    EXPECT_EQ(call(t.file(), FILE_POINTERk, t.key(2)).value, 7u);
    auto none = call(t.file(), FILE_POSITIONk, t.key(2));
    ASSERT_TRUE(none.text);
    EXPECT_TRUE(none.text->empty());
}

// Saved positions take a sequence back to its record in both orders.
TEST_F(SequenceEntryTest, PositionValuesComeBack) {
    SequenceTable::create(fileDecl);
    SequenceTable t(fileDecl, 0x22);
    for (int32_t r = 1; r <= 20; ++r) ASSERT_EQ(t.add(r, r % 4, r), 0);
    VdlKeyDecl* byVal = t.key(1);

    ASSERT_EQ(call(t.file(), FILE_SETk, byVal).error, 0);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(call(t.file(), FILE_NEXT).error, 0);
    const int32_t at = t.num();
    auto saved = call(t.file(), FILE_POSITIONk, byVal);
    ASSERT_TRUE(saved.text);
    ASSERT_EQ(saved.text->size(), 8u);
    EXPECT_EQ(le::u32(reinterpret_cast<const uint8_t*>(saved.text->data())), static_cast<uint32_t>(at));
    const int32_t after = t.read(FILE_NEXT).second;
    ASSERT_EQ(call(t.file(), FILE_SETk, byVal).error, 0);
    ASSERT_EQ(call(t.file(), FILE_RESETk, byVal, {}, {*saved.text}).error, 0);
    EXPECT_EQ(t.read(FILE_NEXT).second, at);
    EXPECT_EQ(t.read(FILE_NEXT).second, after);

    ASSERT_EQ(call(t.file(), FILE_GETfl, nullptr, {13}).error, 0);
    auto file = call(t.file(), FILE_POSITIONf);
    ASSERT_TRUE(file.text);
    ASSERT_EQ(file.text->size(), 4u);
    ASSERT_EQ(call(t.file(), FILE_RESETf, nullptr, {}, {*file.text}).error, 0);
    EXPECT_EQ(t.read(FILE_NEXT).second, 13);
    EXPECT_EQ(t.read(FILE_NEXT).second, 14);
}

// Deleted runs at the start, in the middle and at the end of the file are
// passed over in both directions, also by skips.
TEST_F(SequenceEntryTest, FileOrderPassesDeletedRuns) {
    SequenceTable::create(fileDecl);
    SequenceTable t(fileDecl, 0x22);
    for (int32_t r = 1; r <= 30; ++r) ASSERT_EQ(t.add(r, r, r), 0);
    std::set<int32_t> live;
    for (int32_t r = 1; r <= 30; ++r) live.insert(r);
    for (int32_t r : {1, 2, 3, 4, 12, 13, 14, 15, 16, 27, 28, 29, 30}) {
        ASSERT_EQ(t.remove(static_cast<uint32_t>(r)), 0);
        live.erase(r);
    }
    const std::vector<int32_t> forward(live.begin(), live.end());

    std::vector<int32_t> seen;
    ASSERT_EQ(call(t.file(), FILE_SETf).error, 0);
    for (auto r = t.read(FILE_NEXT); r.first == 0 && seen.size() < 40; r = t.read(FILE_NEXT)) seen.push_back(r.second);
    EXPECT_EQ(seen, forward);
    EXPECT_EQ(t.read(FILE_NEXT).first, VDL_E_END);

    seen.clear();
    ASSERT_EQ(call(t.file(), FILE_SETf).error, 0);
    for (auto r = t.read(FILE_PREV); r.first == 0 && seen.size() < 40; r = t.read(FILE_PREV)) seen.push_back(r.second);
    EXPECT_EQ(seen, std::vector<int32_t>(forward.rbegin(), forward.rend()));

    struct Case {
        int32_t from;
        uint32_t code;
        int32_t want;
    };
    for (Case c : {Case{13, FILE_NEXT, 17}, Case{13, FILE_PREV, 11}, Case{1, FILE_NEXT, 5}, Case{30, FILE_PREV, 26},
                   Case{0, FILE_PREV, 26}}) {
        ASSERT_EQ(call(t.file(), FILE_SETfl, nullptr, {c.from}).error, 0);
        EXPECT_EQ(t.read(c.code).second, c.want) << c.from;
    }
    // Skips count live records only.
    ASSERT_EQ(call(t.file(), FILE_SETf).error, 0);
    ASSERT_EQ(call(t.file(), FILE_NEXT).error, 0);  // 5
    ASSERT_EQ(call(t.file(), FILE_SKIP, nullptr, {7}).error, 0);
    EXPECT_EQ(t.read(FILE_NEXT).second, 18);  // onto 6..11 and 17, then the next
    EXPECT_EQ(call(t.file(), FILE_SKIP, nullptr, {-7}).error, 0);  // 17, 11 .. 6
    EXPECT_EQ(t.read(FILE_NEXT).second, 7);
    EXPECT_EQ(call(t.file(), FILE_SKIP, nullptr, {30}).error, VDL_E_END);
    EXPECT_EQ(call(t.file(), FILE_BOF).value, 0u);
}

}  // namespace
}  // namespace vdl::test
