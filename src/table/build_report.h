// The duplicates report of a build: a text file beside the data file (the
// data file's name with the extension ".BLD") listing, for each unique key
// that holds equal key values, the record numbers that hold them:
//
//   Duplicate record numbers for:
//   <key file name>
//   Record number: 3
//   Record number: 8
//   <empty line>
//   Record number: 12
//   <empty line>
//
// Each adjacent pair of equal entries adds the earlier record (unless it
// was the last one written for the key) and the later one followed by an
// empty line. The file is created (an old one cut to nothing) at the first
// duplicate of a build operation and stays open across its keys; its
// handle lives in the file control block (duplicatesHandle), the last
// record written for the current key in lastDuplicate.
#pragma once

#include <cstdint>
#include <string>

#include "vdl/abi.h"

namespace vdl::table {

class BuildReport {
public:
    // Sets the report handle to none.
    explicit BuildReport(Drv_FCB* fcb);
    // Closes the report if it is still open (close() is the way to see a
    // failure).
    ~BuildReport();
    BuildReport(const BuildReport&) = delete;
    BuildReport& operator=(const BuildReport&) = delete;

    // Before each key's build: nothing reported for it yet.
    void startKey(const std::string& keyFileName);
    // A pair of adjacent entries with equal key values. Throws Error with
    // the C library error number (329 when it gives none) when the report
    // cannot be created or written.
    void duplicate(uint32_t earlier, uint32_t later);
    // Whether the current key has had a duplicate.
    bool keyHasDuplicates() const;
    // Writes what is buffered; throws as duplicate() does.
    void flush();
    // Flushes and closes; answers 0 or the error.
    int32_t close();
    // The program destroyed the file's blocks: the report is closed without
    // touching them.
    void abandonBlock() { fcb_ = nullptr; }

private:
    void create();

    Drv_FCB* fcb_;
    int handle_ = -1;
    uint64_t offset_ = 0;
    std::string pending_;
    std::string keyFileName_;
    uint32_t lastWritten_ = 0;
};

}  // namespace vdl::table
