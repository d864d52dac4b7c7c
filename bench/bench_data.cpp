/*
 * Fills one buffer with fixed-size records drawn from a seeded generator, together with a shuffled
 * lookup order and a block of memo text, and hands out views into them. The constructor takes
 * every random draw from one generator in sequence, so reordering its steps changes the bytes. The
 * accessors only compute offsets and do not check the index. dataset() reads options().records on
 * its first call and keeps that instance, so the options must be set before then.
 */
#include "bench_data.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "bench_run.h"

namespace vdl::bench {

namespace {

constexpr uint64_t kSeed = 0x5EED0F0DA7A5E7ULL;

// splitmix64: small, fast and the same on every platform and library.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }

private:
    uint64_t state_;
};

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void letters(Random& random, uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>('A' + random.below(26));
}

}  // namespace

Dataset::Dataset(size_t count) : count_(count), bytes_(count * kRecordSize), memoText_(2 * kMemoSize) {
    Random random(kSeed);
    std::vector<uint32_t> ids(count);
    for (size_t i = 0; i < count; ++i) ids[i] = static_cast<uint32_t>(i + 1);
    // Fisher-Yates shuffle by hand, because std::shuffle may order differently from one library to
    // another. Values are only swapped, so the IDs stay unique.
    for (size_t i = count; i > 1; --i) std::swap(ids[i - 1], ids[random.below(i)]);

    // Names come from a pool of about N/4 values, each 16 letters long.
    const size_t poolSize = std::max<size_t>(1, count / 4);
    std::vector<uint8_t> pool(poolSize * 16);
    letters(random, pool.data(), pool.size());

    for (size_t i = 0; i < count; ++i) {
        uint8_t* r = bytes_.data() + i * kRecordSize;
        putLe32(r + kIdOffset, ids[i]);
        std::memcpy(r + kNameOffset, pool.data() + random.below(poolSize) * 16, 16);
        std::memset(r + kNameOffset + 16, ' ', 4);
        // A whole number of cents: a draw of 1234567 becomes 12345.67, and the largest is
        // 99999.99.
        const double amount = static_cast<double>(random.below(10000000)) / 100.0;
        std::memcpy(r + 24, &amount, sizeof amount);
        putLe32(r + 32, static_cast<uint32_t>(random.below(1000)));
        letters(random, r + 36, 28);
    }

    lookups_.resize(count);
    for (size_t i = 0; i < count; ++i) lookups_[i] = static_cast<uint32_t>(i);
    for (size_t i = count; i > 1; --i) std::swap(lookups_[i - 1], lookups_[random.below(i)]);

    for (char& c : memoText_) c = static_cast<char>('a' + random.below(26));
}

int32_t Dataset::id(size_t i) const {
    const uint8_t* p = record(i) + kIdOffset;
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

std::string_view Dataset::name(size_t i) const {
    return {reinterpret_cast<const char*>(record(i) + kNameOffset), kNameSize};
}

std::string_view Dataset::rest(size_t i) const {
    return {reinterpret_cast<const char*>(record(i) + kRestOffset), kRestSize};
}

// A window into a text twice the memo size, so it never runs past the end: i = 1500 starts at 476
// and stops at 1500 of 2048. Records 1024 apart share the same text.
std::string_view Dataset::memo(size_t i) const { return {memoText_.data() + i % kMemoSize, kMemoSize}; }

const Dataset& dataset() {
    static std::unique_ptr<Dataset> data;
    if (!data) data = std::make_unique<Dataset>(options().records);
    return *data;
}

size_t memoRecordCount() { return std::max<size_t>(1, options().records / 10); }

size_t durableRecordCount() { return std::max<size_t>(1, options().records / 10); }

}  // namespace vdl::bench
