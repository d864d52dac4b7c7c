#include "input_rows.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/core.h>

#include "json_text.h"

namespace vdl::cli {

namespace {

// The whole input; "-" is standard input.
std::string readAll(const std::string& path) {
    if (path == "-") {
        std::ostringstream text;
        text << std::cin.rdbuf();
        if (std::cin.bad()) throw InputError("standard input cannot be read");
        return text.str();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(fmt::format("{}: cannot be opened", path));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw InputError(fmt::format("{}: cannot be read", path));
    return text.str();
}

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

std::vector<InputRow> readJsonLines(const std::string& path, const std::string& text, const TableSchema& schema,
                                    const ValueRules& rules) {
    std::vector<InputRow> rows;
    size_t line = 0, begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string_view content(text.data() + begin, end - begin);
        ++line;
        begin = end + 1;
        if (std::all_of(content.begin(), content.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
            continue;
        auto where = [&](const std::string& problem) { return InputError(fmt::format("{}:{}: {}", path, line, problem)); };
        std::string problem;
        Json object = parseJson<Json>(content, &problem);
        if (!problem.empty()) throw where(problem);
        if (!object.is_object()) throw where("a line must hold one JSON object");
        InputRow row;
        row.line = line;
        row.values.fields.resize(schema.fields.size());
        // Names are matched without regard to case, so two spellings of one
        // name are one field named twice.
        std::vector<bool> named(schema.fields.size() + 1, false);
        for (auto it = object.begin(); it != object.end(); ++it) {
            int column = columnOf(schema, it.key());
            if (column == -1) throw where(fmt::format("unknown field {}", quotedText(it.key())));
            size_t slot = column == -2 ? schema.fields.size() : static_cast<size_t>(column);
            if (named[slot]) throw where(fmt::format("field {} is named twice", quotedText(columnName(schema, column))));
            named[slot] = true;
            try {
                if (column == -2) {
                    setColumn(schema, row.values, column, it.value());
                } else {
                    setColumn(schema, row.values, column, checkedValue(schema.fields[static_cast<size_t>(column)], it.value(), rules));
                }
            } catch (const ValueError& e) {
                throw where(fmt::format("field {}: {}", quotedText(columnName(schema, column)), e.what()));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Splits CSV text into records of cells; each record remembers its line.
struct CsvRecord {
    size_t line;
    std::vector<std::string> cells;
};

std::vector<CsvRecord> splitCsv(const std::string& path, const std::string& text, char delimiter) {
    std::vector<CsvRecord> records;
    size_t line = 1, i = 0;
    while (i < text.size()) {
        CsvRecord record{line, {}};
        std::string cell;
        bool done = false;
        while (!done) {
            if (i < text.size() && text[i] == '"') {
                ++i;
                for (;;) {
                    if (i >= text.size())
                        throw InputError(fmt::format("{}:{}: a quoted value is not closed", path, record.line));
                    char c = text[i++];
                    if (c == '"') {
                        if (i < text.size() && text[i] == '"') {
                            cell += '"';
                            ++i;
                        } else {
                            break;
                        }
                    } else {
                        if (c == '\n') ++line;
                        cell += c;
                    }
                }
                if (i < text.size() && text[i] != delimiter && text[i] != '\n' && text[i] != '\r')
                    throw InputError(fmt::format("{}:{}: text after a closing quote", path, line));
            } else {
                while (i < text.size() && text[i] != delimiter && text[i] != '\n' && text[i] != '\r') {
                    if (text[i] == '"') throw InputError(fmt::format("{}:{}: a quote inside an unquoted value", path, line));
                    cell += text[i++];
                }
            }
            record.cells.push_back(std::move(cell));
            cell.clear();
            if (i < text.size() && text[i] == delimiter) {
                ++i;
                continue;
            }
            if (i < text.size() && text[i] == '\r') ++i;
            if (i < text.size() && text[i] == '\n') ++i;
            ++line;
            done = true;
        }
        if (!(record.cells.size() == 1 && record.cells[0].empty())) records.push_back(std::move(record));
    }
    return records;
}

bool numeric(ColumnType type) { return type != ColumnType::String; }

std::vector<InputRow> readCsv(const std::string& path, const std::string& text, const TableSchema& schema,
                              const ValueRules& rules, char delimiter) {
    std::vector<CsvRecord> records = splitCsv(path, text, delimiter);
    if (records.empty()) throw InputError(fmt::format("{}: no header row", path));
    std::vector<int> columns;
    for (const std::string& name : records[0].cells) {
        int column = columnOf(schema, name);
        if (column == -1) throw InputError(fmt::format("{}:{}: unknown field {}", path, records[0].line, quotedText(name)));
        if (std::find(columns.begin(), columns.end(), column) != columns.end())
            throw InputError(fmt::format("{}:{}: field {} is named twice", path, records[0].line, quotedText(name)));
        columns.push_back(column);
    }
    std::vector<InputRow> rows;
    for (size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& record = records[r];
        if (record.cells.size() != columns.size())
            throw InputError(fmt::format("{}:{}: {} values where the header names {} fields", path, record.line,
                                         record.cells.size(), columns.size()));
        InputRow row;
        row.line = record.line;
        row.values.fields.resize(schema.fields.size());
        for (size_t c = 0; c < columns.size(); ++c) {
            try {
                if (columns[c] == -2) {
                    setColumn(schema, row.values, -2, Json(record.cells[c]));
                } else {
                    const ColumnDef& field = schema.fields[static_cast<size_t>(columns[c])];
                    // An empty cell says nothing of a number: refused, so a
                    // missing value is not taken for 0 unless asked.
                    const bool empty = record.cells[c].empty() && numeric(field.type);
                    if (empty && !rules.emptyAsZero)
                        throw ValueError("an empty value for a numeric field (--empty-as-zero takes it as 0)");
                    setColumn(schema, row.values, columns[c],
                              empty ? std::optional<Json>(valueFromText(field, "0", rules))
                                    : valueFromText(field, record.cells[c], rules));
                }
            } catch (const ValueError& e) {
                throw InputError(fmt::format("{}:{}: field {}: {}", path, record.line,
                                             quotedText(columnName(schema, columns[c])), e.what()));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

InputFormat formatOf(const std::string& path) {
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".csv") == 0 ? InputFormat::Csv
                                                                                : InputFormat::JsonLines;
}

InputFormat formatOfContent(const std::string& path, std::string_view text) {
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto endsWith = [&](std::string_view suffix) {
        return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (endsWith(".csv")) return InputFormat::Csv;
    if (endsWith(".jsonl") || endsWith(".json") || endsWith(".ndjson")) return InputFormat::JsonLines;
    // No telling suffix: a JSON line starts with "{", a CSV header with a name.
    size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '{' ? InputFormat::JsonLines : InputFormat::Csv;
}

std::vector<InputRow> readInput(const std::string& path, std::optional<InputFormat> format, const TableSchema& schema,
                               const ValueRules& rules, char delimiter) {
    std::string text = readAll(path);
    // A byte-order mark (as some programs write before UTF-8 text) is no data.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    const std::string name = path == "-" ? std::string("<stdin>") : path;
    const InputFormat f = format ? *format : formatOfContent(path, text);
    return f == InputFormat::Csv ? readCsv(name, text, schema, rules, delimiter)
                                 : readJsonLines(name, text, schema, rules);
}

std::string csvLine(const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += ',';
        const std::string& c = cells[i];
        bool quote = c.find_first_of(",\"\r\n") != std::string::npos || (!c.empty() && (c.front() == ' ' || c.back() == ' '));
        if (!quote) {
            line += c;
            continue;
        }
        line += '"';
        for (char ch : c) {
            if (ch == '"') line += '"';
            line += ch;
        }
        line += '"';
    }
    return line;
}

}  // namespace vdl::cli
