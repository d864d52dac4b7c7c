// The consistency check of a table's files, read directly and never
// written: the data file's header against its size, the descriptor tables,
// every record prefix and the deleted chain; every key file's tree against
// the live records; the memo chains and the free list. Every walk is
// bounded by what the file holds, so damage is reported, never looped on.
#pragma once

#include <string>
#include <vector>

namespace vdl::cli {

struct CheckFinding {
    std::string where;   // file, and record / node / block in it
    std::string text;
    bool damage = true;  // false for a note (blocks no chain reaches)
};

struct CheckReport {
    std::vector<CheckFinding> findings;
    bool headerRead = false;    // the data file was read (the header passed its checks)
    bool headerLocked = false;  // ...under the header lock
    bool damaged() const;
};

CheckReport checkTable(const std::string& table, const std::string& owner);

}  // namespace vdl::cli
