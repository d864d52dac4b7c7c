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
    std::unique_ptr<TableSession> session;
};

OpenedTable openTable(const std::string& table, const std::string& owner, const std::string& driver, intptr_t mode);

// Index of the key named `name` (case ignored) in the schema; throws
// std::runtime_error naming the keys there are when there is none.
size_t keyIndexOf(const TableSchema& schema, const std::string& name);

// Reads every record of the sequence through the driver: file order for
// keyIndex < 0, else the order of that key. Calls `each` with the record in
// the declaration's buffers. A sequence that runs on past `bound` records
// is an error (a damaged file must not make a reader loop). Answers the
// number of records read.
uint64_t forEachRecord(TableSession& session, int keyIndex, uint64_t bound, const std::function<void()>& each);

}  // namespace vdl::cli
