// Rebuilt keys against the keys that record writes keep: for several seeds
// a table is filled by adds, changes and deletes (the plain path of key
// maintenance), and every key rebuilt from it must hold the very same
// entries in the same order and pass the tree checker. The rebuild runs
// with the smallest sort area, so that the wide keys' runs are merged in
// several passes through the temporary files, and with the default area,
// which keeps the sort in memory; the two must write the same bytes.
//
// Then every write of a rebuild is made to fail in turn: the table must
// keep, key by key, either its old key file or the whole new one, open as
// before, and nothing the build made may be left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "test_env.h"
#include "build_fixture.h"
#include "keys/btree_check.h"
#include "keys/btree_store.h"
#include "platform/platform.h"
#include "table/key_sort.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::test {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSeedBase = 20270307;
constexpr size_t kSmallestArea = 4 * table::EntrySort::kSmallestStart;

// Keys of 8 bytes (unique), 208 bytes (two entries a node: deep trees, and
// runs of 308 entries in the smallest sort area), 8 bytes that leave zero
// out, and 204 bytes compared without regard to case.
FileDecl modelDecl(const std::string& path) {
    FileDecl d;
    d.name = path;
    d.attributes = VDL_FO_CREATE;
    d.fields = {
        {"MOD:NUM", FieldType::Long, 4},
        {"MOD:VAL", FieldType::Long, 4},
        {"MOD:TXT", FieldType::String, 200},
        {"MOD:OPT", FieldType::Long, 4},
    };
    d.keys = {
        {"MODKEY1", "MOD:BYNUM", 0, {1}},
        {"MODKEY2", "MOD:BYVALTXT", VDL_KEY_DUPLICATES, {2, 3}},
        {"MODKEY3", "MOD:BYOPT", VDL_KEY_DUPLICATES | VDL_KEY_ATTR_0002, {4}},
        {"MODKEY4", "MOD:BYTXT", VDL_KEY_DUPLICATES | VDL_KEY_NOCASE, {3}},
    };
    return d;
}

const char* const kKeyFiles[] = {"model.K01", "model.K02", "model.K03", "model.K04"};

struct Row {
    int32_t val;
    std::string txt;
    int32_t opt;
};

class ModelTable {
public:
    ModelTable(const std::string& path, uint32_t seed) : t_(modelDecl(path)), rng_(seed) {}

    DirectDecl& table() { return t_; }
    const std::map<uint32_t, Row>& rows() const { return rows_; }

    // `records` adds, then changes and deletes of some of them.
    void fill(int records) {
        ASSERT_EQ(t_.call(FILE_CREATE), 0);
        ASSERT_EQ(t_.call(FILE_OPEN, nullptr, {0x22}), 0);
        ASSERT_EQ(t_.call(FILE_STREAM), 0);
        std::vector<int32_t> numbers(static_cast<size_t>(records));
        for (int i = 0; i < records; ++i) numbers[size_t(i)] = i * 3 - records;
        std::shuffle(numbers.begin(), numbers.end(), rng_);
        for (int i = 0; i < records; ++i) {
            set(numbers[size_t(i)], randomRow());
            ASSERT_EQ(t_.call(FILE_ADD), 0);
            rows_[static_cast<uint32_t>(i + 1)] = row_;
        }
        std::uniform_int_distribution<uint32_t> any(1, static_cast<uint32_t>(records));
        for (int i = 0; i < records / 10; ++i) {
            const uint32_t r = any(rng_);
            if (!rows_.count(r)) continue;
            ASSERT_EQ(t_.call(FILE_GETfl, nullptr, {intptr_t(r)}), 0);
            if (i % 2 == 0) {
                ASSERT_EQ(t_.call(FILE_DELETE), 0);
                rows_.erase(r);
            } else {
                const Row changed = randomRow();
                set(static_cast<int32_t>(t_.decl().getInt("MOD:NUM")), changed);
                ASSERT_EQ(t_.call(FILE_PUT), 0);
                rows_[r] = changed;
            }
        }
        ASSERT_EQ(t_.call(FILE_FLUSH), 0);
    }

    // Records that have an entry in key k.
    std::set<uint32_t> keyed(size_t k) const {
        std::set<uint32_t> records;
        for (const auto& [r, row] : rows_)
            if (k != 2 || row.opt != 0) records.insert(r);
        return records;
    }

private:
    Row randomRow() {
        static const char* const words[] = {"alder", "Birch", "CEDAR", "alder", "elm", "Fir", "gum", "Hazel"};
        std::uniform_int_distribution<int> val(0, 12), word(0, 7), opt(0, 30);
        Row row;
        row.val = val(rng_) - 4;
        row.txt = std::string(words[word(rng_)]) + words[word(rng_)];
        row.opt = opt(rng_) < 10 ? 0 : opt(rng_);
        return row;
    }
    void set(int32_t number, const Row& row) {
        row_ = row;
        t_.decl().setInt("MOD:NUM", number);
        t_.decl().setInt("MOD:VAL", row.val);
        t_.decl().setString("MOD:TXT", row.txt);
        t_.decl().setInt("MOD:OPT", row.opt);
    }

    DirectDecl t_;
    std::mt19937 rng_;
    std::map<uint32_t, Row> rows_;
    Row row_;
};

class KeyBuildModelTest : public ::testing::Test {
protected:
    TempDir dir;
    TempDir scratch;
    void SetUp() override { test::setEnvironment("TMPDIR", scratch.path()); }
    void TearDown() override {
        table::EntrySort::setLargestAreaForTesting(0);
        platform::fault::clear();
        test::clearEnvironment("TMPDIR");
    }
    std::string keyFile(size_t k) const { return dir.file(kKeyFiles[k]); }
    void expectNothingLeft() {
        EXPECT_TRUE(temporaryFiles(dir.path()).empty()) << "a build left files beside the table";
        EXPECT_TRUE(temporaryFiles(scratch.path()).empty()) << "a build left temporary files";
    }
};

TEST_F(KeyBuildModelTest, RebuiltKeysEqualTheKeysRecordWritesKeep) {
    for (uint32_t seed = kSeedBase; seed < kSeedBase + 5; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string path = dir.file("model");
        ModelTable model(path, seed);
        model.fill(2400);
        if (HasFatalFailure()) return;

        std::vector<std::vector<LeafEntry>> maintained;
        std::vector<keys::KeyHeader> headers;
        for (size_t k = 0; k < 4; ++k) {
            maintained.push_back(leafEntries(keyFile(k)));
            headers.push_back(keys::MemoryNodeStore(fileBytes(keyFile(k))).header());
            ASSERT_EQ(maintained[k].size(), model.keyed(k).size()) << "the maintained key " << k;
        }

        std::vector<std::vector<uint8_t>> smallArea;
        table::EntrySort::setLargestAreaForTesting(kSmallestArea);
        ASSERT_EQ(model.table().call(FILE_BUILD), 0);
        for (size_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(kKeyFiles[k]);
            smallArea.push_back(fileBytes(keyFile(k)));
            EXPECT_EQ(leafEntries(keyFile(k)), maintained[k]);
            keys::MemoryNodeStore store(smallArea[k]);
            const std::set<uint32_t> live = model.keyed(k);
            for (const keys::TreeProblem& p : keys::checkTree(store, &live))
                ADD_FAILURE() << "node " << p.node << ": " << p.text;
            EXPECT_EQ(store.header().entryCount, headers[k].entryCount);
            EXPECT_EQ(store.header().firstRecord, headers[k].firstRecord);
            EXPECT_EQ(store.header().lastRecord, headers[k].lastRecord);
            EXPECT_EQ(store.header().keyAttributes, headers[k].keyAttributes);
        }
        expectNothingLeft();

        // The default area keeps every run in memory: the same bytes.
        table::EntrySort::setLargestAreaForTesting(0);
        ASSERT_EQ(model.table().call(FILE_BUILD), 0);
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(fileBytes(keyFile(k)), smallArea[k]) << kKeyFiles[k];

        // The rebuilt keys serve the table as the maintained ones did.
        ASSERT_EQ(model.table().call(FILE_CLOSE), 0);
        ASSERT_EQ(model.table().call(FILE_OPEN, nullptr, {0x22}), 0);
        ASSERT_EQ(model.table().call(FILE_CLOSE), 0);
        expectNothingLeft();
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    }
}

TEST_F(KeyBuildModelTest, FailedWritesLeaveTheOldKeyFileOrTheWholeNewOne) {
    const std::string path = dir.file("model");
    ModelTable model(path, kSeedBase);
    model.fill(700);
    if (HasFatalFailure()) return;
    DirectDecl& t = model.table();
    ASSERT_EQ(t.call(FILE_CLOSE), 0);
    std::vector<std::vector<uint8_t>> before;
    for (size_t k = 0; k < 4; ++k) before.push_back(fileBytes(keyFile(k)));
    const auto restore = [&] {
        for (size_t k = 0; k < 4; ++k) {
            std::ofstream out(keyFile(k), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(before[k].data()), std::streamsize(before[k].size()));
        }
    };

    // A clean rebuild, with runs merged through the sort files: its writes
    // and what it leaves.
    table::EntrySort::setLargestAreaForTesting(kSmallestArea);
    ASSERT_EQ(t.call(FILE_OPEN, nullptr, {0x22}), 0);
    platform::fault::clear();
    ASSERT_EQ(t.call(FILE_BUILD), 0);
    const uint32_t writes = platform::fault::writesSeen();
    ASSERT_EQ(t.call(FILE_CLOSE), 0);
    std::vector<std::vector<uint8_t>> after;
    for (size_t k = 0; k < 4; ++k) after.push_back(fileBytes(keyFile(k)));
    ASSERT_GT(writes, 20u);

    for (const size_t shortBy : {size_t{0}, size_t{1}}) {
        for (uint32_t nth = 1; nth <= writes; ++nth) {
            SCOPED_TRACE("write " + std::to_string(nth) + (shortBy ? " short" : " failing"));
            restore();
            ASSERT_EQ(t.call(FILE_OPEN, nullptr, {0x22}), 0);
            platform::fault::failWrite(nth, platform::kEIO, shortBy);
            EXPECT_EQ(t.call(FILE_BUILD), 0) << "a key's failure is not the operation's";
            platform::fault::clear();
            ASSERT_EQ(t.call(FILE_CLOSE), 0);
            bool replaced = true;  // keys are rebuilt in order: the new ones come first
            for (size_t k = 0; k < 4; ++k) {
                const std::vector<uint8_t> now = fileBytes(keyFile(k));
                const bool isNew = now == after[k];
                EXPECT_TRUE(isNew || now == before[k]) << kKeyFiles[k] << " is neither the old nor the new file";
                EXPECT_FALSE(isNew && !replaced) << kKeyFiles[k] << " rebuilt after a key that failed";
                replaced = replaced && isNew;
            }
            EXPECT_FALSE(replaced) << "the failure went unnoticed";
            ASSERT_EQ(t.call(FILE_OPEN, nullptr, {0x22}), 0);
            ASSERT_EQ(t.call(FILE_CLOSE), 0);
            expectNothingLeft();
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace vdl::test
