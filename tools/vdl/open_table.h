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
    intptr_t mode = 0;  // as opened
    TableSchema schema;
    std::string owner;
    std::unique_ptr<TableSession> session;
};

// Opens the table with `mode`. While another process holds it in a way
// the mode cannot share (error 13), or has it locked (5, 32), the open is
// tried again until `timeoutSeconds` have passed; then the error says in
// words what is in the way.
OpenedTable openTable(const std::string& table, const std::string& owner, const std::string& driver, intptr_t mode,
                      double timeoutSeconds = kDefaultTimeoutSeconds);

// The error an open answers when another process holds the file in a
// sharing mode the open cannot go beside.
constexpr int32_t kErrorShareConflict = 13;
// "FILE: the table is in use by another process; error 13" and the like.
std::string inUseText(const std::string& dataFile, int32_t code);

// Index of the key named `name` in the schema: its full name or the part
// after the prefix ("byname" for "ORD:BYNAME"), case ignored, when that
// names one key. Throws std::runtime_error naming the keys there are.
size_t keyIndexOf(const TableSchema& schema, const std::string& name);
// The same for a field; the memo, when the table has one, answers
// schema.fields.size().
size_t fieldIndexOf(const TableSchema& schema, const std::string& name);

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
// For a file opened shared, a count that differs is damage only when the
// header shows that nobody wrote while the reading ran.
uint64_t forEachRecord(OpenedTable& table, int keyIndex, ExpectedRecords expected, const std::function<void()>& each);

}  // namespace vdl::cli
