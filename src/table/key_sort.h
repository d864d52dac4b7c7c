// Sorting the entries of a key build. Entries are collected in runs in one
// work area, each run sorted in memory, and the runs merged in passes of
// pairs through two temporary files until one sorted run is left.
//
// The order is that of the key file: key value bytes compared unsigned,
// then the record number (the entry's first 4 bytes, little-endian)
// compared unsigned. Record numbers differ between entries, so the order
// is total and the sorted sequence does not depend on how the entries were
// cut into runs: the work area's size changes the time a sort takes, never
// its result.
//
// Work area. For entries of E bytes the area holds S = 4 x n x E bytes: one
// run of 4n entries while collecting; while merging its first 2nE bytes are
// the output buffer and the next two nE-byte parts the two input buffers.
// The smallest n we ever ask for is 16128 / E (S about 64 KB); for large
// tables n grows with the number of records to be sorted, up to a work
// area of kLargestArea bytes (or kLargestRun entries), so that most sorts
// never touch the temporary files. Beside the area the sort keeps two
// arrays of 16 bytes per entry of a run (each entry's leading bytes and its
// place, for a radix sort), so a sort takes at most 64 MiB + 32 MiB. When
// the memory cannot be had, n is halved down to 16128 / E and then lowered
// in steps of 4; below 4, or once n x E is 512 or less, the sort answers 8.
//
// A sort whose entries all fit one run keeps that run in memory and never
// creates the temporary files. Otherwise they are made on first use
// (exclusively created, unpredictable names, owner-only access) in the
// directory of the file the sort is for, or in the process's temporary
// directory when that one cannot take them, and removed when the sort
// ends, whatever the outcome.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vdl::table {

class EntrySort {
public:
    static constexpr size_t kLargestArea = size_t{64} << 20;  // 64 MiB
    static constexpr size_t kLargestRun = size_t{1} << 20;    // entries
    // The area size the text of the format starts from: 4 x 16128 bytes.
    static constexpr size_t kSmallestStart = 16128;

    // Entries of `entryLength` bytes (5..249: a record number and at least
    // one key byte, or 4 for a key without components); about
    // `expectedEntries` of them will be added. `nearPath` names the file
    // beside which the temporary files go. Throws Error(8) when no work
    // area can be had.
    EntrySort(uint16_t entryLength, uint64_t expectedEntries, std::string nearPath);
    ~EntrySort();
    EntrySort(const EntrySort&) = delete;
    EntrySort& operator=(const EntrySort&) = delete;

    // Adds a copy of the entry (entryLength bytes). Throws Error with the
    // C library error number (or 329 for a short write) when a run cannot
    // be written, or the error of creating the temporary files.
    void add(const uint8_t* entry);
    // Ends the input: sorts the last run and merges the runs. Throws as
    // add() does, and with 330 for a short read.
    void finish();

    uint64_t count() const { return total_; }
    uint16_t entryLength() const { return entryLength_; }
    // Entries per run and the number of runs written to the first
    // temporary file (0 when the sort stayed in memory).
    size_t runEntries() const { return runEntries_; }
    uint64_t runsWritten() const { return runsWritten_; }
    size_t areaBytes() const { return areaBytes_; }

    // After finish(): the entries in order, one at a time. The pointer is
    // valid until the next call; nullptr after the last entry.
    const uint8_t* next();

    // Test hook: the largest work area a sort may take (0: kLargestArea).
    // With 4 x kSmallestStart every sort uses the smallest area.
    static void setLargestAreaForTesting(size_t bytes);

private:
    struct Item {
        uint64_t prefix;  // leading key bytes (and record number), big-endian
        uint32_t slot;    // entry's place in the run
    };
    class TemporaryFile;
    class Stream;

    void allocate(uint64_t expectedEntries);
    // Sorts the run's items by their numbers; sortedEntry then gives the
    // entries in order, i = 0, 1, ... one after the other.
    void sortRun();
    const uint8_t* sortedEntry(size_t i);
    bool itemBefore(const Item& a, const Item& b) const;
    uint64_t prefixOf(const uint8_t* entry) const;
    // A key of at most 4 bytes: an entry's number holds all of it, so the
    // run keeps only the numbers and rebuilds the entries from them.
    bool exact() const { return keyLength_ + 4 <= 8; }
    void spillRun();
    void ensureFiles();
    void mergeRuns();

    uint16_t entryLength_;
    size_t keyLength_;
    std::string nearPath_;
    size_t n_ = 0;            // a quarter of the run, in entries
    size_t areaBytes_ = 0;    // S
    size_t runEntries_ = 0;   // 4n
    uint8_t* area_ = nullptr;
    Item* items_ = nullptr;
    Item* scratch_ = nullptr;  // the radix sort's second item array
    size_t inRun_ = 0;
    bool inRecordOrder_ = true;  // the run's entries came in ascending record order
    uint32_t lastRecord_ = 0;
    size_t groupEnd_ = 0;  // end of the group of equal numbers put in order last
    std::array<uint8_t, 8> current_{};  // an exact key's entry rebuilt
    uint64_t total_ = 0;
    uint64_t runsWritten_ = 0;
    bool finished_ = false;
    TemporaryFile* files_[2] = {nullptr, nullptr};
    // Reading the result: from the sorted run in memory, or from the first
    // temporary file.
    size_t memoryNext_ = 0;
    Stream* result_ = nullptr;
};

}  // namespace vdl::table
