/*
 * Turns CSV or JSON-lines bytes into checked rows, one record at a time. The RowReader constructor
 * opens the input, copies a pipe to a temporary file if rewinding is wanted, settles the format by
 * looking ahead without consuming, and calls start(), which maps a CSV header to schema columns.
 * next() then goes to nextJson or nextCsv, which check values against the schema and rules and
 * store them through setColumn. Both pull bytes from ByteSource, which buffers blocks and converts
 * them to UTF-8. line_ runs on across calls to give messages their position, so start() has to
 * come before the first next().
 */
#include "input_rows.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <random>

#include <fmt/core.h>

#include "json_text.h"

namespace vdl::cli {

namespace {

// The sizes are compared first so that std::equal cannot run past the end of b. The casts matter
// because toupper is undefined for a negative char.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Column of a name: a field index, -2 for the memo, -1 when unknown.
int columnOf(const TableSchema& schema, const std::string& name) {
    int i = schema.columnIndex(name);
    if (i >= 0) return i;
    if (schema.memo && sameName(schema.memo->name, name)) return -2;
    return -1;
}

// Takes -2 or a valid field index. Callers turn -1 into an error first, since the cast to size_t
// would make it a huge index. A memo without a value becomes an empty string, while a field keeps
// the empty optional.
void setColumn(const TableSchema& schema, RowValues& row, int column, const std::optional<Json>& value) {
    if (column == -2) {
        row.memo = value ? checkedMemo(*schema.memo, *value) : std::string();
    } else {
        row.fields[static_cast<size_t>(column)] = value;
    }
}

std::string columnName(const TableSchema& schema, int column) {
    return column == -2 ? schema.memo->name : schema.fields[static_cast<size_t>(column)].name;
}

// Decides in nextCsv whether an empty cell is refused; a type added to ColumnType falls under that
// rule unless it is excepted here.
bool numeric(ColumnType type) { return type != ColumnType::String; }

// Takes an int because ByteSource::at can answer EOF, which matches none of these and so ends the
// constructor's look-ahead on blank input.
bool blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The format a file's suffix names, if it names one.
std::optional<InputFormat> formatOfName(const std::string& path) {
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto endsWith = [&](std::string_view suffix) {
        // The size test keeps the subtraction from wrapping: "a.c" has 3 characters, so ".csv"
        // with 4 is ruled out before compare runs.
        return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith(".csv")) return InputFormat::Csv;
    if (endsWith(".jsonl") || endsWith(".json") || endsWith(".ndjson")) return InputFormat::JsonLines;
    return std::nullopt;
}

// A new, empty file in the temporary directory, open for reading and
// writing. On POSIX its name goes at once, so that nothing is left behind
// even when the process is killed; elsewhere `name` is set, and the file is
// removed by name once closed.
std::FILE* temporaryFile(std::string& name) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = ".";
    std::random_device seed;
    std::mt19937_64 random((static_cast<uint64_t>(seed()) << 32) ^ seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = (dir / fmt::format("vdl-load-{:016x}.tmp", random())).string();
        // "x": the open fails when the name exists, so no other file is ever reused.
        std::FILE* f = std::fopen(candidate.c_str(), "w+bx");
        // A name clash and an unwritable directory look alike here, so both lead to another random
        // name; after 100 failures the caller gets an InputError.
        if (!f) continue;
#ifdef _WIN32
        name = candidate;
#else
        std::remove(candidate.c_str());
        // An empty name tells ByteSource that there is nothing to remove after closing.
        name.clear();
#endif
        return f;
    }
    throw InputError(fmt::format("no temporary file can be made in {} for a copy of the input", dir.string()));
}

}  // namespace

// The bytes of the input, read in blocks through a buffer that grows only
// when a caller looks further ahead than it holds.
class ByteSource {
public:
    // `what` names the input in messages: "rows.csv: cannot be read".
    ByteSource(std::FILE* file, bool owned, std::string what, std::string removeAfter = {})
        : file_(file), owned_(owned), what_(std::move(what)), removeAfter_(std::move(removeAfter)), buffer_(kBlock) {}
    // Closing comes before removing because Windows does not normally delete a file that is still
    // open. Standard input is passed as not owned and stays open.
    ~ByteSource() {
        if (owned_) std::fclose(file_);
        if (!removeAfter_.empty()) std::remove(removeAfter_.c_str());
    }
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    // What is read from here on is taken as text of `encoding` and handed
    // out as UTF-8.
    void convertFrom(InputEncoding encoding) { encoding_ = encoding; }

    // The cast gives bytes as 0 to 255, so a 0xFF byte is not mistaken for EOF.
    int get() {
        if (pos_ == end_ && !more()) return EOF;
        return static_cast<unsigned char>(buffer_[pos_++]);
    }
    int peek() {
        if (pos_ == end_ && !more()) return EOF;
        return static_cast<unsigned char>(buffer_[pos_]);
    }
    // The byte `k` places ahead, EOF when the input ends before it.
    int at(size_t k) {
        // Position k needs k + 1 unread bytes, so at(2) reads on until three are held or the input
        // ends. pos_ does not move past any byte, but more() may shift the data, so the index is
        // worked out afresh afterwards.
        while (end_ - pos_ <= k)
            if (!more()) return EOF;
        return static_cast<unsigned char>(buffer_[pos_ + k]);
    }
    // Passes only over bytes already in the buffer, so at() has to fetch them first, as the
    // byte-order mark test does before skip(3).
    void skip(size_t n) { pos_ += std::min(n, end_ - pos_); }
    // The next line without its "\n" into `out`; false at the end of the input.
    bool line(std::string& out) {
        out.clear();
        // Tells the end of the input from an empty line: "a\n" gives "a" and then false, with no
        // empty line after it. A last line without a newline is still returned, and a "\r" before
        // the newline stays in the text.
        if (peek() == EOF) return false;
        for (;;) {
            const char* from = buffer_.data() + pos_;
            const void* newline = std::memchr(from, '\n', end_ - pos_);
            if (newline) {
                const size_t n = static_cast<size_t>(static_cast<const char*>(newline) - from);
                out.append(from, n);
                pos_ += n + 1;
                return true;
            }
            // The partial line is copied out before more() runs, because more() reuses the buffer
            // space.
            out.append(from, end_ - pos_);
            pos_ = end_;
            if (!more()) return true;
        }
    }
    void rewind() {
        if (std::fseek(file_, 0, SEEK_SET) != 0) throw InputError(fmt::format("{} cannot be read again", what_));
        // Dropping the buffered bytes makes the next read start at the file's beginning; fseek has
        // also cleared the end-of-file state. The encoding stays set.
        pos_ = end_ = 0;
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    // Reads another block after what the buffer holds; false at the end.
    bool more() {
        // Unread bytes move to the front to make room, so pointers into the buffer and earlier
        // values of pos_ do not survive this call.
        if (pos_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        // Keeps at least one block free for fread. With 65536 unread bytes filling the first
        // buffer it grows to 131072; once everything has been consumed, end_ is 0 and the size
        // stays.
        if (buffer_.size() - end_ < kBlock) buffer_.resize(std::max(buffer_.size() * 2, end_ + kBlock));
        const size_t n = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
        if (n == 0 && std::ferror(file_)) throw InputError(fmt::format("{} cannot be read", what_));
        if (n > 0 && encoding_ != InputEncoding::Utf8) {
            // A single-byte set converts byte by byte, so each block on its own.
            const std::string text = utf8FromInput({buffer_.data() + end_, n}, encoding_);
            // Converted text can be longer than the n bytes read, since a non-ASCII character
            // takes two or more bytes in UTF-8, so the room is checked again before copying.
            if (buffer_.size() < end_ + text.size()) buffer_.resize(end_ + text.size());
            std::memcpy(buffer_.data() + end_, text.data(), text.size());
            end_ += text.size();
            return true;
        }
        end_ += n;
        return n > 0;
    }

    std::FILE* file_;
    bool owned_;
    std::string what_, removeAfter_;
    std::vector<char> buffer_;
    size_t pos_ = 0, end_ = 0;
    InputEncoding encoding_ = InputEncoding::Utf8;
};

RowReader::RowReader(const std::string& path, std::optional<InputFormat> format, const TableSchema& schema,
                     const ValueRules& rules, char delimiter, bool rewindable)
    : path_(path), name_(path == "-" ? std::string("<stdin>") : path), asked_(format), schema_(schema), rules_(rules),
      delimiter_(delimiter) {
    std::FILE* in = stdin;
    const std::string what = path == "-" ? std::string("standard input") : path + ":";
    if (path != "-") {
        in = std::fopen(path.c_str(), "rb");
        if (!in) throw InputError(fmt::format("{}: cannot be opened", path));
    }
    std::error_code ec;
    // A pipe (standard input, or a name such as /dev/fd/63) cannot be read
    // twice: a copy in a temporary file serves every pass over it.
    const bool copied = rewindable && (path == "-" || !std::filesystem::is_regular_file(path, ec));
    if (!copied) {
        source_ = std::make_unique<ByteSource>(in, in != stdin, what);
    } else {
        // Closes the original input on every way out of this branch, exceptions included.
        // unique_ptr does not call its deleter for null, which leaves standard input open.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> closed(in != stdin ? in : nullptr, std::fclose);
        std::string removeAfter;
        std::FILE* copy = temporaryFile(removeAfter);
        // The copy gets its owner before anything is written to it, so a failed copy is still
        // closed and, where it has a name, removed.
        source_ = std::make_unique<ByteSource>(copy, true, what, removeAfter);
        const std::string unwritten = fmt::format("{} cannot be copied to a temporary file (is the disk full?)", what);
        std::vector<char> block(64 * 1024);
        for (;;) {
            const size_t n = std::fread(block.data(), 1, block.size(), in);
            // Zero means either the end or an error; ferror after the loop tells them apart.
            if (n == 0) break;
            if (std::fwrite(block.data(), 1, n, copy) != n) throw InputError(unwritten);
        }
        if (std::ferror(in)) throw InputError(fmt::format("{} cannot be read", what));
        // A full disk may show only when buffered bytes are flushed. C also demands a flush or a
        // reposition between writing to a stream and reading from it.
        if (std::fflush(copy) != 0) throw InputError(unwritten);
        source_->rewind();
    }
    // Set after the raw copy and before the first look-ahead, since bytes already in the buffer
    // would stay unconverted.
    source_->convertFrom(rules.encoding);
    // A byte-order mark (as some programs write before UTF-8 text) is no data.
    if (source_->at(0) == 0xEF && source_->at(1) == 0xBB && source_->at(2) == 0xBF) source_->skip(3);
    // An explicit format wins over the suffix, and the suffix over the content. The choice is kept
    // in format_, so rewind() does not make it again.
    if (asked_) {
        format_ = *asked_;
    } else if (std::optional<InputFormat> named = formatOfName(path)) {
        format_ = *named;
    } else {
        // No telling suffix: a JSON line starts with "{", a CSV header with a name.
        size_t k = 0;
        while (blank(source_->at(k))) ++k;
        format_ = source_->at(k) == '{' ? InputFormat::JsonLines : InputFormat::Csv;
    }
    start();
}

// Defined here because destroying the unique_ptr needs the complete ByteSource, which the header
// only declares.
RowReader::~RowReader() = default;

// Going back to byte 0 brings a byte-order mark back too, so it is skipped again before start()
// rereads the header and resets the line count.
void RowReader::rewind() {
    source_->rewind();
    if (source_->at(0) == 0xEF && source_->at(1) == 0xBB && source_->at(2) == 0xBF) source_->skip(3);
    start();
}

void RowReader::start() {
    columns_.clear();
    if (format_ == InputFormat::JsonLines) {
        // nextJson adds one before it uses the number, so the count starts at 0; csvRecord holds
        // the line being read, so CSV starts at 1.
        line_ = 0;
        return;
    }
    line_ = 1;
    size_t headerLine = 0;
    if (!csvRecord(headerLine, cells_)) throw InputError(fmt::format("{}: no header row", name_));
    for (const std::string& name : cells_) {
        int column = columnOf(schema_, name);
        if (column == -1) throw InputError(fmt::format("{}:{}: unknown field {}", name_, headerLine, quotedText(name)));
        // Columns are compared rather than spellings, so two names that columnOf maps to one field
        // are caught.
        if (std::find(columns_.begin(), columns_.end(), column) != columns_.end())
            throw InputError(fmt::format("{}:{}: field {} is named twice", name_, headerLine, quotedText(name)));
        columns_.push_back(column);
    }
}

bool RowReader::next(InputRow& row) { return format_ == InputFormat::Csv ? nextCsv(row) : nextJson(row); }

bool RowReader::nextJson(InputRow& row) {
    for (;;) {
        if (!source_->line(text_)) return false;
        ++line_;
        // Blank lines are skipped after being counted, so reported numbers still match the file.
        if (std::all_of(text_.begin(), text_.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
            continue;
        const size_t line = line_;
        auto where = [&](const std::string& problem) { return InputError(fmt::format("{}:{}: {}", name_, line, problem)); };
        std::string problem;
        Json object = parseJson<Json>(text_, &problem);
        if (!problem.empty()) throw where(problem);
        if (!object.is_object()) throw where("a line must hold one JSON object");
        // Clears whatever the caller's row held from the record before. A parse failure leaves the
        // row untouched, but a bad field further down leaves it partly filled.
        row = InputRow{};
        row.line = line;
        row.values.fields.resize(schema_.fields.size());
        // Names are matched without regard to case, so two spellings of one
        // name are one field named twice.
        std::vector<bool> named(schema_.fields.size() + 1, false);
        for (auto it = object.begin(); it != object.end(); ++it) {
            int column = columnOf(schema_, it.key());
            if (column == -1) throw where(fmt::format("unknown field {}", quotedText(it.key())));
            // The memo takes the slot after the fields: with 3 fields they use 0 to 2 and the memo
            // uses 3.
            size_t slot = column == -2 ? schema_.fields.size() : static_cast<size_t>(column);
            if (named[slot]) throw where(fmt::format("field {} is named twice", quotedText(columnName(schema_, column))));
            named[slot] = true;
            try {
                if (column == -2) {
                    setColumn(schema_, row.values, column, it.value());
                } else {
                    setColumn(schema_, row.values, column,
                              checkedValue(schema_.fields[static_cast<size_t>(column)], it.value(), rules_));
                }
            } catch (const ValueError& e) {
                throw where(fmt::format("field {}: {}", quotedText(columnName(schema_, column)), e.what()));
            }
        }
        return true;
    }
}

bool RowReader::csvRecord(size_t& recordLine, std::vector<std::string>& cells) {
    ByteSource& in = *source_;
    // Bytes from peek() run from 0 to 255, so a delimiter above 127 would not match as a signed
    // char.
    const int delimiter = static_cast<unsigned char>(delimiter_);
    auto ends = [&](int c) { return c == EOF || c == delimiter || c == '\n' || c == '\r'; };
    for (;;) {
        if (in.peek() == EOF) return false;
        recordLine = line_;
        cells.clear();
        std::string cell;
        for (;;) {
            if (in.peek() == '"') {
                in.get();
                for (;;) {
                    const int c = in.get();
                    if (c == EOF) throw InputError(fmt::format("{}:{}: a quoted value is not closed", name_, recordLine));
                    if (c == '"') {
                        // A doubled quote stands for one quote and a single one closes the value,
                        // so "a""b" in the input gives a"b.
                        if (in.peek() != '"') break;
                        cell += '"';
                        in.get();
                    } else {
                        if (c == '\n') ++line_;
                        cell += static_cast<char>(c);
                    }
                }
                if (!ends(in.peek())) throw InputError(fmt::format("{}:{}: text after a closing quote", name_, line_));
            } else {
                // Spaces are kept as they stand. A quote is accepted only as the first character
                // of a cell, so a"b is refused.
                for (int c = in.peek(); !ends(c); c = in.peek()) {
                    if (c == '"') throw InputError(fmt::format("{}:{}: a quote inside an unquoted value", name_, line_));
                    cell += static_cast<char>(c);
                    in.get();
                }
            }
            cells.push_back(std::move(cell));
            cell.clear();
            int c = in.peek();
            // After a delimiter another cell always follows, even an empty one: "a," gives two
            // cells, the second empty.
            if (c != EOF && c == delimiter) {
                in.get();
                continue;
            }
            // LF, CRLF, a lone CR and the end of the input each end a record and count as one
            // line.
            if (c == '\r') {
                in.get();
                c = in.peek();
            }
            if (c == '\n') in.get();
            ++line_;
            break;
        }
        // A blank line is no record.
        if (!(cells.size() == 1 && cells[0].empty())) return true;
    }
}

bool RowReader::nextCsv(InputRow& row) {
    size_t line = 0;
    if (!csvRecord(line, cells_)) return false;
    // Cells are matched to columns_ by position, so both short and long records are refused rather
    // than shifted or padded.
    if (cells_.size() != columns_.size())
        throw InputError(fmt::format("{}:{}: {} values where the header names {} fields", name_, line, cells_.size(),
                                     columns_.size()));
    row = InputRow{};
    row.line = line;
    row.values.fields.resize(schema_.fields.size());
    for (size_t c = 0; c < columns_.size(); ++c) {
        try {
            if (columns_[c] == -2) {
                setColumn(schema_, row.values, -2, Json(cells_[c]));
            } else {
                const ColumnDef& field = schema_.fields[static_cast<size_t>(columns_[c])];
                // An empty cell says nothing of a number: refused, so a
                // missing value is not taken for 0 unless asked.
                const bool empty = cells_[c].empty() && numeric(field.type);
                if (empty && !rules_.emptyAsZero)
                    throw ValueError("an empty value for a numeric field (--empty-as-zero takes it as 0)");
                // With emptyAsZero an empty numeric cell goes through valueFromText as "0", under
                // the same field rules as a written zero. An empty cell for a string field is
                // passed on as it is.
                setColumn(schema_, row.values, columns_[c],
                          empty ? std::optional<Json>(valueFromText(field, "0", rules_))
                                : valueFromText(field, cells_[c], rules_));
            }
        } catch (const ValueError& e) {
            throw InputError(fmt::format("{}:{}: field {}: {}", name_, line, quotedText(columnName(schema_, columns_[c])),
                                         e.what()));
        }
    }
    return true;
}


InputFormat formatOf(const std::string& path) {
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Looks at the name alone and falls back to JSON lines: "rows.txt" is JSON lines here, whereas
    // formatOfContent would look at its text.
    return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".csv") == 0 ? InputFormat::Csv
                                                                                : InputFormat::JsonLines;
}

InputFormat formatOfContent(const std::string& path, std::string_view text) {
    if (std::optional<InputFormat> named = formatOfName(path)) return *named;
    // No telling suffix: a JSON line starts with "{", a CSV header with a name.
    size_t first = text.find_first_not_of(" \t\r\n");
    // Empty or blank text has no first character and counts as CSV.
    return first != std::string_view::npos && text[first] == '{' ? InputFormat::JsonLines : InputFormat::Csv;
}

std::string csvLine(const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += ',';
        const std::string& c = cells[i];
        // Outer spaces are quoted too, so that a reader that trims cells keeps them. The separator
        // is a comma whatever delimiter a RowReader was given.
        bool quote = c.find_first_of(",\"\r\n") != std::string::npos || (!c.empty() && (c.front() == ' ' || c.back() == ' '));
        if (!quote) {
            line += c;
            continue;
        }
        line += '"';
        for (char ch : c) {
            // Inner quotes are doubled, the form csvRecord undoes: a"b is written as "a""b".
            if (ch == '"') line += '"';
            line += ch;
        }
        line += '"';
    }
    return line;
}

}  // namespace vdl::cli
