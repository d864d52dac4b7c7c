#include "table/key_sort.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/file_error.h"
#include "common/le.h"
#include "keys/key_header.h"
#include "keys/key_value.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::table {

namespace {

std::atomic<size_t> largestAreaForTesting{0};

// Largest record number plus key bytes a prefix can carry.
constexpr size_t kPrefixBytes = 8;
// Entries ahead of the one read whose bytes are fetched early.
constexpr size_t kLookAhead = 16;
// Bytes written or read in one transfer when a run is spilled.
constexpr size_t kSpillBuffer = 64 * 1024;

[[noreturn]] void writeFailed(const platform::IoResult& r) {
    throw Error(r.error != 0 ? fileError(r.error) : VDL_E_SHORT_WRITE, "sort file write failed");
}

void writeAll(int handle, const uint8_t* bytes, size_t length, uint64_t offset) {
    const platform::IoResult r = platform::writeAt(handle, bytes, length, offset);
    if (r.error != 0 || r.bytes != length) writeFailed(r);
}

}  // namespace

// One of the sort's two files: created on first use, closed and removed
// when it goes.
class EntrySort::TemporaryFile {
public:
    explicit TemporaryFile(const std::string& nearPath) {
        int crt = 0;
        handle_ = platform::createTemporary(nearPath, ".srt", &path_, &crt);
        if (handle_ < 0) {
            // The table's directory may not take more files; the process's
            // temporary directory is the second choice.
            handle_ = platform::createTemporary(platform::temporaryDirectory() + "/sort", ".srt", &path_, &crt);
        }
        if (handle_ < 0) throw Error(fileError(crt), "sort file cannot be created");
    }
    ~TemporaryFile() {
        platform::closeHandle(handle_);
        platform::removeFile(path_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    int handle() const { return handle_; }

private:
    int handle_ = -1;
    std::string path_;
};

// A sequential reader of `count` entries of a file region, refilling its
// buffer with as many whole entries as fit.
class EntrySort::Stream {
public:
    Stream(int handle, uint8_t* buffer, size_t bufferBytes, uint64_t offset, uint64_t count, uint16_t entryLength)
        : handle_(handle),
          buffer_(buffer),
          capacity_(bufferBytes / entryLength),
          offset_(offset),
          remaining_(count),
          entryLength_(entryLength) {
        if (capacity_ == 0) throw Error(VDL_E_NO_MEMORY, "sort buffer smaller than an entry");
    }

    const uint8_t* next() {
        if (pos_ == valid_) {
            if (remaining_ == 0) return nullptr;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity_, remaining_)) * entryLength_;
            const platform::IoResult r = platform::readAt(handle_, buffer_, want, offset_);
            if (r.error != 0) throw Error(fileError(r.error), "sort file read failed");
            // The file holds every entry the sort wrote: ending early means
            // it lost some.
            if (r.bytes != want) throw Error(VDL_E_SHORT_READ, "sort file ends early");
            offset_ += want;
            valid_ = want;
            pos_ = 0;
        }
        const uint8_t* entry = buffer_ + pos_;
        pos_ += entryLength_;
        --remaining_;
        return entry;
    }

private:
    int handle_;
    uint8_t* buffer_;
    size_t capacity_;  // entries
    uint64_t offset_;
    uint64_t remaining_;
    uint16_t entryLength_;
    size_t pos_ = 0;
    size_t valid_ = 0;
};

namespace {

// Collects entries and writes them at consecutive offsets when its buffer
// is full and at the end.
class EntryWriter {
public:
    EntryWriter(int handle, uint8_t* buffer, size_t bufferBytes, uint64_t offset, uint16_t entryLength)
        : handle_(handle), buffer_(buffer), capacity_(bufferBytes / entryLength * entryLength), offset_(offset),
          entryLength_(entryLength) {
        if (capacity_ == 0) throw Error(VDL_E_NO_MEMORY, "sort buffer smaller than an entry");
    }
    void put(const uint8_t* entry) {
        std::memcpy(buffer_ + used_, entry, entryLength_);
        used_ += entryLength_;
        if (used_ == capacity_) flush();
    }
    void flush() {
        if (used_ == 0) return;
        writeAll(handle_, buffer_, used_, offset_);
        offset_ += used_;
        used_ = 0;
    }

private:
    int handle_;
    uint8_t* buffer_;
    size_t capacity_;  // bytes, whole entries
    uint64_t offset_;
    uint16_t entryLength_;
    size_t used_ = 0;
};

}  // namespace

void EntrySort::setLargestAreaForTesting(size_t bytes) { largestAreaForTesting = bytes; }

EntrySort::EntrySort(uint16_t entryLength, uint64_t expectedEntries, std::string nearPath)
    : entryLength_(entryLength), keyLength_(entryLength >= 4 ? entryLength - 4u : 0u), nearPath_(std::move(nearPath)) {
    if (entryLength < 4 || entryLength > 249) throw Error(VDL_E_BAD_KEY, "entry length outside 4..249");
    allocate(expectedEntries);
}

EntrySort::~EntrySort() {
    delete result_;
    delete files_[0];
    delete files_[1];
    std::free(area_);
    std::free(items_);
    std::free(scratch_);
}

void EntrySort::allocate(uint64_t expectedEntries) {
    const size_t e = entryLength_;
    const size_t smallest = kSmallestStart / e;
    const size_t limit = largestAreaForTesting != 0 ? largestAreaForTesting.load() : kLargestArea;
    const size_t largest = std::min(limit / (4 * e), kLargestRun / 4);
    const uint64_t wanted = (expectedEntries + 3) / 4;  // n for one run of all entries
    size_t n = std::max<size_t>(smallest, static_cast<size_t>(std::min<uint64_t>(largest, wanted)));
    while (n >= 4) {
        if (n * e <= 512) throw Error(VDL_E_NO_MEMORY, "sort work area too small");
        area_ = static_cast<uint8_t*>(std::calloc(4 * n, e));
        items_ = static_cast<Item*>(std::malloc(4 * n * sizeof(Item)));
        scratch_ = static_cast<Item*>(std::malloc(4 * n * sizeof(Item)));
        if (area_ != nullptr && items_ != nullptr && scratch_ != nullptr) break;
        std::free(area_);
        std::free(items_);
        std::free(scratch_);
        area_ = nullptr;
        items_ = nullptr;
        scratch_ = nullptr;
        n = n > smallest ? std::max(smallest, n / 2) : n - 4;
    }
    if (n < 4) throw Error(VDL_E_NO_MEMORY, "no memory for a sort work area");
    n_ = n;
    runEntries_ = 4 * n;
    areaBytes_ = 4 * n * e;
    // While the tree is written the area must hold at least one output
    // node and the input that fills it.
    const size_t perNode = keys::kNodeEntryArea / e;
    if ((areaBytes_ / keys::kBlockSize) / (perNode + 1) < 1) throw Error(VDL_E_NO_MEMORY, "sort work area too small");
}

void EntrySort::add(const uint8_t* entry) {
    if (finished_) throw Error(VDL_E_ACCESS, "entry added to a finished sort");
    if (inRun_ == runEntries_) spillRun();
    const uint32_t record = le::u32(entry);
    if (inRun_ == 0)
        inRecordOrder_ = true;
    else if (record <= lastRecord_)
        inRecordOrder_ = false;
    lastRecord_ = record;
    if (exact())
        items_[inRun_] = Item{prefixOf(entry), 0};  // the number is the whole entry
    else
        std::memcpy(area_ + inRun_ * entryLength_, entry, entryLength_);
    ++inRun_;
    ++total_;
}

uint64_t EntrySort::prefixOf(const uint8_t* entry) const {
    // The key value bytes, then the record number big-endian: the first
    // eight of those bytes, as a number.
    const size_t fromKey = std::min(keyLength_, kPrefixBytes);
    if (fromKey == kPrefixBytes) return __builtin_bswap64(le::u64(entry + 4));
    const size_t fromRecord = std::min<size_t>(4, kPrefixBytes - fromKey);
    uint64_t prefix = 0;
    for (size_t b = 0; b < fromKey; ++b) prefix = (prefix << 8) | entry[4 + b];
    prefix = (prefix << (8 * fromRecord)) | (le::u32(entry) >> (8 * (4 - fromRecord)));
    return prefix << (8 * (kPrefixBytes - fromKey - fromRecord));
}

bool EntrySort::itemBefore(const Item& a, const Item& b) const {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return keys::compareEntries(area_ + size_t{a.slot} * entryLength_, area_ + size_t{b.slot} * entryLength_,
                                keyLength_) < 0;
}

void EntrySort::sortRun() {
    // An entry's place is decided by its key value bytes, then its record
    // number big-endian. The first eight of those bytes go into a number,
    // and the items are sorted by it with a stable radix sort, 11 bits at a
    // time from the least significant; a key of at most 4 bytes is decided
    // by the number alone. Bits that are the same in every item need no
    // pass, nor do the record number's bits when the entries came in
    // ascending record order: the passes over the key bits keep that order
    // among equal keys. Runs of items with equal numbers are then put in
    // order by the whole entries, when they are not in order already.
    const size_t e = entryLength_;
    const size_t fromKey = std::min(keyLength_, kPrefixBytes);
    const size_t fromRecord = std::min<size_t>(4, kPrefixBytes - fromKey);
    const unsigned padding = static_cast<unsigned>(8 * (kPrefixBytes - fromKey - fromRecord));
    // Bits from `lowest` up take part in the passes.
    const unsigned lowest = inRecordOrder_ ? static_cast<unsigned>(8 * (kPrefixBytes - fromKey)) : padding;
    constexpr unsigned kDigitBits = 11;
    constexpr unsigned kBuckets = 1u << kDigitBits;
    const unsigned digits = (64 - lowest + kDigitBits - 1) / kDigitBits;
    std::vector<uint32_t> counts(size_t{digits} * kBuckets, 0);
    for (size_t i = 0; i < inRun_; ++i) {
        // Exact keys got their numbers as they came.
        if (!exact()) items_[i] = Item{prefixOf(area_ + i * e), static_cast<uint32_t>(i)};
        const uint64_t prefix = items_[i].prefix;
        for (unsigned d = 0; d < digits; ++d) ++counts[d * kBuckets + ((prefix >> (lowest + d * kDigitBits)) & (kBuckets - 1))];
    }
    for (unsigned d = 0; d < digits && inRun_ > 0; ++d) {
        const unsigned shift = lowest + d * kDigitBits;
        uint32_t* count = counts.data() + size_t{d} * kBuckets;
        if (count[(items_[0].prefix >> shift) & (kBuckets - 1)] == inRun_) continue;  // the same in every item
        uint32_t start = 0;
        for (unsigned v = 0; v < kBuckets; ++v) {
            const uint32_t c = count[v];
            count[v] = start;
            start += c;
        }
        for (size_t i = 0; i < inRun_; ++i) {
            const Item& item = items_[i];
            scratch_[count[(item.prefix >> shift) & (kBuckets - 1)]++] = item;
        }
        std::swap(items_, scratch_);
    }
    groupEnd_ = 0;
}

const uint8_t* EntrySort::sortedEntry(size_t i) {
    if (exact()) {
        // The entry from its number: the key value bytes lead, the record
        // number follows them.
        const size_t fromKey = keyLength_;
        const unsigned padding = static_cast<unsigned>(8 * (kPrefixBytes - fromKey - 4));
        const uint64_t prefix = items_[i].prefix >> padding;
        le::put32(current_.data(), static_cast<uint32_t>(prefix));
        for (size_t b = 0; b < fromKey; ++b) current_[4 + b] = static_cast<uint8_t>(prefix >> (8 * (4 + fromKey - 1 - b)));
        return current_.data();
    }
    // Items with equal numbers form a group; a group is put in order by the
    // whole entries (when it is not in order already) just before its
    // entries are read, while their bytes are at hand.
    if (i == groupEnd_) {
        size_t j = i + 1;
        if (keyLength_ + 4 > kPrefixBytes) {
            const auto before = [this](const Item& a, const Item& b) { return itemBefore(a, b); };
            bool ordered = true;
            for (; j < inRun_ && items_[j].prefix == items_[i].prefix; ++j)
                ordered = ordered && !before(items_[j], items_[j - 1]);
            if (!ordered) std::sort(items_ + i, items_ + j, before);
        }
        groupEnd_ = j;
    }
    // The entries are read in sorted order, scattered over the area: ask
    // for the ones a little ahead early.
    if (i + kLookAhead < inRun_) __builtin_prefetch(area_ + size_t{items_[i + kLookAhead].slot} * entryLength_);
    return area_ + size_t{items_[i].slot} * entryLength_;
}

void EntrySort::ensureFiles() {
    if (files_[0] == nullptr) files_[0] = new TemporaryFile(nearPath_);
    // When the second file cannot be made the first goes too.
    if (files_[1] == nullptr) files_[1] = new TemporaryFile(nearPath_);
}

void EntrySort::spillRun() {
    ensureFiles();
    sortRun();
    std::vector<uint8_t> out(std::max<size_t>(kSpillBuffer / entryLength_, 1) * entryLength_);
    EntryWriter writer(files_[0]->handle(), out.data(), out.size(),
                       runsWritten_ * uint64_t{runEntries_} * entryLength_, entryLength_);
    for (size_t i = 0; i < inRun_; ++i) writer.put(sortedEntry(i));
    writer.flush();
    ++runsWritten_;
    inRun_ = 0;
}

void EntrySort::finish() {
    if (finished_) return;
    finished_ = true;
    if (runsWritten_ == 0) {
        // Everything fits one run: it stays in memory.
        sortRun();
        memoryNext_ = 0;
        return;
    }
    if (inRun_ > 0) spillRun();
    mergeRuns();
    result_ = new Stream(files_[0]->handle(), area_, areaBytes_, 0, total_, entryLength_);
}

void EntrySort::mergeRuns() {
    const size_t e = entryLength_;
    uint8_t* output = area_;
    uint8_t* first = area_ + 2 * n_ * e;
    uint8_t* second = area_ + 3 * n_ * e;
    uint64_t runs = runsWritten_;
    uint64_t length = runEntries_;  // entries per run in this pass
    // Every pass halves the runs (rounded up), so the passes end.
    while (runs > 1) {
        const int from = files_[0]->handle();
        const int to = files_[1]->handle();
        EntryWriter writer(to, output, 2 * n_ * e, 0, entryLength_);
        for (uint64_t at = 0; at < total_; at += 2 * length) {
            const uint64_t firstCount = std::min(length, total_ - at);
            const uint64_t secondCount = std::min(length, total_ - at - firstCount);
            Stream a(from, first, n_ * e, at * e, firstCount, entryLength_);
            Stream b(from, second, n_ * e, (at + firstCount) * e, secondCount, entryLength_);
            const uint8_t* x = a.next();
            const uint8_t* y = b.next();
            while (x != nullptr && y != nullptr) {
                // On equal entries the first run's goes first.
                if (keys::compareEntries(y, x, keyLength_) < 0) {
                    writer.put(y);
                    y = b.next();
                } else {
                    writer.put(x);
                    x = a.next();
                }
            }
            for (; x != nullptr; x = a.next()) writer.put(x);
            for (; y != nullptr; y = b.next()) writer.put(y);
        }
        writer.flush();
        std::swap(files_[0], files_[1]);
        runs = (runs + 1) / 2;
        length *= 2;
    }
}

const uint8_t* EntrySort::next() {
    if (!finished_) throw Error(VDL_E_ACCESS, "sort read before its end");
    if (result_ != nullptr) return result_->next();
    if (memoryNext_ >= inRun_) return nullptr;
    return sortedEntry(memoryNext_++);
}

}  // namespace vdl::table
