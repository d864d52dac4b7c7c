// Reading the rows `vdl load` adds: JSON lines (one object per line, names
// of fields as keys) or CSV (a header row of field names, then one record
// per row, RFC 4180 quoting). Rows are pulled one at a time from the file,
// so memory holds one record whatever the size of the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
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

class ByteSource;

// The rows of the file at `path` ("-": standard input), in `format` or the
// one its name or content shows, read one at a time. A UTF-8 byte-order mark
// is skipped; CSV cells are split at `delimiter`. The constructor opens the
// input and reads the CSV header, so that a missing file or a bad header is
// refused before anything else happens.
//
// A reader made `rewindable` can start over from its first row: a file is
// read again; standard input or a pipe, which cannot be, is first copied to
// a temporary file (in the temporary directory: TMPDIR on POSIX), which goes
// when the reader does.
class RowReader {
public:
    RowReader(const std::string& path, std::optional<InputFormat> format, const TableSchema& schema,
              const ValueRules& rules = {}, char delimiter = ',', bool rewindable = false);
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // The next row into `row`; false at the end of the input. Throws
    // InputError for a row that cannot be loaded.
    bool next(InputRow& row);
    // Starts again before the first row (a rewindable reader only).
    void rewind();
    InputFormat format() const { return format_; }

private:
    void start();
    bool nextJson(InputRow& row);
    bool nextCsv(InputRow& row);
    // One CSV record of cells; false at the end of the input.
    bool csvRecord(size_t& recordLine, std::vector<std::string>& cells);

    std::string path_, name_;
    std::optional<InputFormat> asked_;
    InputFormat format_ = InputFormat::Csv;
    const TableSchema& schema_;
    ValueRules rules_;
    char delimiter_;
    std::unique_ptr<ByteSource> source_;
    size_t line_ = 0;           // lines read so far (JSON) or the line being read (CSV)
    std::vector<int> columns_;  // CSV: the column each header name stands for
    std::vector<std::string> cells_;
    std::string text_;
};

// CSV of one row of cells: quotes where a cell needs them.
std::string csvLine(const std::vector<std::string>& cells);

}  // namespace vdl::cli
