// Reading the rows `vdl load` adds: JSON lines (one object per line, names
// of fields as keys) or CSV (a header row of field names, then one record
// per row, RFC 4180 quoting). The whole input is read and checked before
// anything is written, so a bad line leaves the table untouched.
#pragma once

#include <optional>
#include <stdexcept>
#include <string_view>
#include <string>
#include <vector>

#include "record_codec.h"
#include "schema.h"

namespace vdl::cli {

// A line that cannot be loaded: "FILE:LINE: problem".
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class InputFormat { Csv, JsonLines };

struct InputRow {
    size_t line = 0;  // where the record starts in the input
    RowValues values;
};

// The format named by the file's extension (.csv, else JSON lines).
InputFormat formatOf(const std::string& path);
// The format of an input: by its suffix (.csv; .jsonl, .json, .ndjson),
// else by its content (a first line starting with "{" is JSON lines).
InputFormat formatOfContent(const std::string& path, std::string_view text);

// The rows of the file at `path` ("-": standard input), in `format` or the
// one its name or content shows. A UTF-8 byte-order mark is skipped; CSV
// cells are split at `delimiter`.
std::vector<InputRow> readInput(const std::string& path, std::optional<InputFormat> format, const TableSchema& schema,
                               const ValueRules& rules = {}, char delimiter = ',');

// CSV of one row of cells: quotes where a cell needs them.
std::string csvLine(const std::vector<std::string>& cells);

}  // namespace vdl::cli
