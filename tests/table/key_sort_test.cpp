// The sort of a key build against std::sort of the same entries by key
// value bytes and record number: entry lengths from a key without bytes to
// the longest, few and many distinct values (long runs of equal leading
// bytes), entries in record order (as a build adds them) and shuffled,
// everything in one run in memory and spread over many runs merged through
// the temporary files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "build_fixture.h"
#include "common/le.h"
#include "keys/key_value.h"
#include "table/key_sort.h"
#include "temp_dir.h"

namespace vdl::test {
namespace {

using table::EntrySort;

struct SortCase {
    uint16_t entryLength;
    uint32_t entries;
    uint32_t distinct;  // distinct key values
    bool inRecordOrder;
};

std::vector<uint8_t> entriesFor(const SortCase& c, std::mt19937& rng) {
    const size_t e = c.entryLength;
    std::vector<std::vector<uint8_t>> values(c.distinct, std::vector<uint8_t>(e - 4u));
    for (auto& v : values) {
        // Shared leading bytes make the first eight bytes decide little.
        for (size_t b = 0; b < v.size(); ++b) v[b] = b < 9 && (rng() % 4 != 0) ? 'A' : static_cast<uint8_t>(rng());
    }
    std::vector<uint32_t> records(c.entries);
    for (uint32_t i = 0; i < c.entries; ++i) records[i] = i * 3 + 1 + (i > 100 ? 0x01000000u : 0u);
    if (!c.inRecordOrder) std::shuffle(records.begin(), records.end(), rng);
    std::vector<uint8_t> all(size_t{c.entries} * e);
    for (uint32_t i = 0; i < c.entries; ++i) {
        uint8_t* p = all.data() + size_t{i} * e;
        le::put32(p, records[i]);
        if (e > 4) std::memcpy(p + 4, values[rng() % c.distinct].data(), e - 4u);
    }
    return all;
}

std::vector<uint8_t> sortedByModel(std::vector<uint8_t> all, size_t e) {
    std::vector<std::vector<uint8_t>> rows;
    for (size_t at = 0; at < all.size(); at += e) rows.emplace_back(all.begin() + long(at), all.begin() + long(at + e));
    std::sort(rows.begin(), rows.end(), [e](const auto& a, const auto& b) {
        return keys::compareEntries(a.data(), b.data(), e - 4) < 0;
    });
    std::vector<uint8_t> out;
    for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
    return out;
}

TEST(EntrySortTest, SortsAsTheKeyOrdersInMemoryAndThroughMergedRuns) {
    TempDir dir;
    const SortCase cases[] = {
        {4, 40000, 1, true},    {5, 40000, 3, false},  {8, 30000, 20000, true}, {8, 30000, 50, false},
        {11, 18000, 600, true}, {13, 16000, 20, false}, {24, 12000, 3000, true}, {60, 4000, 900, false},
        {249, 1500, 40, true},  {249, 1200, 1200, false},
    };
    std::mt19937 rng(4711);
    for (const size_t area : {size_t{0}, 4 * EntrySort::kSmallestStart}) {
        EntrySort::setLargestAreaForTesting(area);
        for (const SortCase& c : cases) {
            for (int seed = 0; seed < 3; ++seed) {
                SCOPED_TRACE("entry length " + std::to_string(c.entryLength) + ", " + std::to_string(c.entries) +
                             " entries, area " + std::to_string(area) + ", round " + std::to_string(seed));
                const std::vector<uint8_t> all = entriesFor(c, rng);
                std::vector<uint8_t> got;
                uint64_t runs = 0;
                {
                    EntrySort sort(c.entryLength, c.entries, dir.file("table.DAT"));
                    for (size_t at = 0; at < all.size(); at += c.entryLength) sort.add(all.data() + at);
                    sort.finish();
                    runs = sort.runsWritten();
                    for (const uint8_t* p = sort.next(); p != nullptr; p = sort.next()) got.insert(got.end(), p, p + c.entryLength);
                    EXPECT_EQ(sort.count(), c.entries);
                }
                EXPECT_EQ(got, sortedByModel(all, c.entryLength));
                if (area != 0) {
                    EXPECT_GT(runs, 2u) << "the small area should spread the entries over runs";
                } else {
                    EXPECT_EQ(runs, 0u) << "the default area should hold every entry";
                }
                EXPECT_TRUE(temporaryFiles(dir.path()).empty());
            }
        }
    }
    EntrySort::setLargestAreaForTesting(0);
}

}  // namespace
}  // namespace vdl::test
