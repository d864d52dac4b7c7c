// The consistency check of a table's files, read directly and never
// written: the data file's header against its size, every descriptor table
// and every field of the header that opening or reading the table depends
// on, every record prefix and the deleted chain; every key file's tree
// against the live records, each entry's key value recomputed from its
// record; the memo chains and the free list. Every walk is bounded by what
// the file holds, so damage is reported, never looped on. A table that
// passes all of this is then opened through the driver, read only, as a
// last proof that it can be used.
#pragma once

#include <string>
#include <vector>

namespace vdl::cli {

struct CheckFinding {
    std::string where;   // file, and record / node / block in it
    std::string text;
    bool damage = true;  // false for a note (nothing a reading depends on)
};

struct CheckReport {
    std::vector<CheckFinding> findings;
    bool headerRead = false;    // the data file was read (the header passed its checks)
    bool headerLocked = false;  // ...the data, key and memo files under the header lock
    // Marks left by processes that died: the file lock bit, records held.
    bool lockOwnerGone = false;
    std::vector<uint32_t> holdersGone;
    bool damaged() const;
};

// `driver` is the driver library's path as --driver gives it (empty: the
// usual search). The files are read under the data file's header lock,
// which keeps the writes of processes sharing the table out meanwhile; it
// is waited for up to `timeoutSeconds`. A check that could not have it and
// finds damage in a header that changed meanwhile reports only that the
// table changed while it was checked.
CheckReport checkTable(const std::string& table, const std::string& owner, const std::string& driver = "",
                       double timeoutSeconds = 5.0);

}  // namespace vdl::cli
