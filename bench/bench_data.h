// The data set every peer stores: N records of 64 bytes made from a fixed
// seed, so that each run and each peer sees the same bytes.
//
// Record layout (the same bytes go into our table, SQLite and LMDB):
//   offset width meaning
//   0      4     ID: unique integer, little-endian, a shuffle of 1..N
//   4      20    NAME: text key, 16 capital letters then 4 blanks; about
//                four records share each value
//   24     8     AMOUNT: a double
//   32     4     CODE: integer, little-endian
//   36     28    NOTE: capital letters
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vdl::bench {

constexpr size_t kRecordSize = 64;
constexpr size_t kIdOffset = 0;
constexpr size_t kNameOffset = 4;
constexpr size_t kNameSize = 20;
constexpr size_t kRestOffset = 24;  // AMOUNT, CODE and NOTE
constexpr size_t kRestSize = 40;
constexpr size_t kMemoSize = 1024;

class Dataset {
public:
    explicit Dataset(size_t count);

    size_t count() const { return count_; }
    const uint8_t* record(size_t i) const { return bytes_.data() + i * kRecordSize; }
    int32_t id(size_t i) const;
    std::string_view name(size_t i) const;
    std::string_view rest(size_t i) const;
    // A 1 KiB memo text for record i.
    std::string_view memo(size_t i) const;
    // Record indexes in a random order, for keyed gets.
    const std::vector<uint32_t>& lookups() const { return lookups_; }

private:
    size_t count_;
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> lookups_;
    std::vector<char> memoText_;
};

// The data set for the --records count, built on first use.
const Dataset& dataset();

// Records of the add-with-memo workload (a tenth of N: each carries 1 KiB).
size_t memoRecordCount();
// Records of the durable add (a tenth of N: every batch costs a sync).
size_t durableRecordCount();

}  // namespace vdl::bench
