// What the fuzz targets share: a working directory of the process, file
// helpers, the driver loaded once, and the small table every target starts
// from (the same table the seed generator writes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "vdl/program.h"

namespace vdl::fuzz {

using Bytes = std::vector<uint8_t>;

// A directory of this process under $TMPDIR (or /tmp), made at the first
// call and removed with its files when the process ends.
const std::string& workDir();
// workDir() + "/" + name.
std::string workFile(const std::string& name);

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const uint8_t* data, size_t size);
inline void writeFile(const std::string& path, const Bytes& bytes) { writeFile(path, bytes.data(), bytes.size()); }
void removeFile(const std::string& path);

// The driver library of this build, loaded on first use and kept, and
// declarations bound to it: the tests' own.
using test::declare;
using test::driver;

// The owner string of the sample tables that have one.
constexpr const char* kOwner = "FUZZ";

// The sample table at `base` (no extension): a long, a string, a decimal
// and a byte field, a unique key on the number, a key with duplicates on
// the name (case ignored) and a memo. `fileAttributes` takes the data
// header's bits: with kAttrOwner or kAttrScrambled the declaration has the
// owner string kOwner, with kAttrScrambled the records are scrambled, with
// kAttrReuse adds reuse deleted slots. So a target can declare whatever a
// damaged header claims to be.
FileDecl sampleDecl(const std::string& base, uint16_t fileAttributes = 0);
// The owner string a check or layout reading of such a file needs.
std::string ownerFor(uint16_t fileAttributes);
// The attribute bits of a data file image (0 when it is too short).
uint16_t fileAttributesOf(const uint8_t* data, size_t size);

// The four files of a sample table.
struct TableImage {
    Bytes data, key1, key2, memo;
};

// Creates the sample table at `base` through the driver with `records`
// records (every third one's memo long enough for a chain of several
// blocks, every fifth record deleted again so that the deleted chain and
// the memo free list are not empty) and answers its files.
TableImage makeSampleTable(const std::string& base, int records, uint16_t fileAttributes = 0);

// Records of the table the key file target opens: enough for key trees of
// two levels with a few leaves.
constexpr int kKeyOpenRecords = 130;

// Writes the four files of `image` at `base`.
void writeTable(const std::string& base, const TableImage& image);

// Reads the open file's records in file order, then in the order of each
// key, then some by number, at most `limit` reads per sequence. Every
// answer is accepted; the point is that none of them crashes.
void readAround(Declaration& decl, uint32_t limit);

// A little-endian reader over the fuzzer's input for targets that need a
// few parameters beside the file image.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t u16() { return byte() | (uint32_t(byte()) << 8); }
    uint32_t u32() { return u16() | (u16() << 16); }
    // The next `n` bytes (fewer at the end).
    Bytes take(size_t n);
    Bytes rest() { return take(size_ - pos_); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace vdl::fuzz
