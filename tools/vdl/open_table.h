// Opening a table that exists, as load, dump, export and demo need it: the
// declaration comes from the data file's own descriptor tables.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "table_files.h"
#include "table_session.h"

namespace vdl::cli {

struct OpenedTable {
    TableLayout layout;
    TableSchema schema;
    std::string owner;
    std::unique_ptr<TableSession> session;
};

OpenedTable openTable(const std::string& table, const std::string& owner, const std::string& driver, intptr_t mode);

// Index of the key named `name` (case ignored) in the schema; throws
// std::runtime_error naming the keys there are when there is none.
size_t keyIndexOf(const TableSchema& schema, const std::string& name);

// The records a reading of the open table gives when its files are sound:
// in file order (keyIndex < 0) the live records, in a key's order the key's
// entries. With `deletedVisible` (file order only) a reading shows deleted
// records too, as far as the live range reaches: at most every slot.
struct ExpectedRecords {
    uint64_t records = 0;
    bool exact = true;  // false: `records` is only an upper bound
};
ExpectedRecords expectedRecords(OpenedTable& table, int keyIndex, bool deletedVisible = false);

// Reads every record of the sequence through the driver: file order for
// keyIndex < 0, else the order of that key. Calls `each` with the record in
// the declaration's buffers and answers the number of records read.
//
// The driver ends a sequence quietly where it meets a record it cannot
// read (a key entry that leads past the end of the data file or to a
// deleted record, a live range that misses records), so a reading that
// gives other than the expected records is damage: it throws
// std::runtime_error saying which file and, for a key, which entry. A file
// opened without sharing cannot change under the reading, so for such a
// file the count tells damage from another process's writes.
uint64_t forEachRecord(OpenedTable& table, int keyIndex, ExpectedRecords expected, const std::function<void()>& each);

}  // namespace vdl::cli
