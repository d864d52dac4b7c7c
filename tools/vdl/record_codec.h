// Field values <-> the record buffer of a declaration, through its typed
// accessors. Values are JSON scalars: numbers for the integer and real
// types, text for strings and packed decimals (so no digit is lost).
//
// Text is UTF-8 here and in the program's character set (code page 1252)
// in the record buffer; the driver converts between that and the OEM set
// (code page 437) for tables declared with it (oemText()), so the text of
// such a table holds only characters both pages have. Binary memos are
// bytes and never converted.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "schema.h"
#include "vdl/program.h"

namespace vdl::cli {

using Json = nlohmann::ordered_json;

// A value that does not fit its field; the text says why.
struct ValueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One record's values in schema order, plus its memo; an absent value
// stores blanks or zero.
struct RowValues {
    std::vector<std::optional<Json>> fields;
    std::optional<std::string> memo;
};

// The character sets input text may come in.
enum class InputEncoding { Utf8, Cp1252, Cp437, Latin1 };

// The encoding a name stands for: "utf-8", "cp1252" or "windows-1252",
// "cp437", "latin1" or "iso-8859-1" (case and "_" for "-" ignored). Throws
// std::runtime_error naming an unknown one and the names there are.
InputEncoding encodingNamed(const std::string& name);
// Text of `encoding` as UTF-8: every byte of the single-byte sets has a
// character (the five bytes code page 1252 leaves undefined stand for the
// control characters of their own number), so nothing is refused here.
// UTF-8 text is given back as it is.
std::string utf8FromInput(std::string_view text, InputEncoding encoding);

// What a load lets through besides plain values.
struct ValueRules {
    bool allowNan = false;     // NaN and infinity in real fields
    bool emptyAsZero = false;  // an empty CSV cell of a numeric field is 0
    // The encoding of the input's bytes; the reader converts them to UTF-8
    // before it parses them.
    InputEncoding encoding = InputEncoding::Utf8;
};

// The value a field gets from `value` (a JSON scalar or null), checked
// against the field's type and size: ints in range, text within the length,
// decimals exactly within their digits (never rounded), reals finite unless
// the rules allow otherwise. Throws ValueError.
std::optional<Json> checkedValue(const ColumnDef& column, const Json& value, const ValueRules& rules = {});
// The same from CSV text: empty text is an absent value.
std::optional<Json> valueFromText(const ColumnDef& column, const std::string& text, const ValueRules& rules = {});
// The memo text from a value, checked against the memo size.
std::string checkedMemo(const MemoDef& memo, const Json& value);

// Writes checked values into the record and memo buffers (clearing first).
void putRow(Declaration& decl, const TableSchema& schema, const RowValues& row);
// Reads the record buffer (and memo buffer) as an object of name -> value
// in schema order; the memo under its name.
Json getRow(Declaration& decl, const TableSchema& schema);

// Text in the record buffer's character set (code page 1252) as UTF-8.
// Every byte has a character: the five bytes the page leaves undefined
// stand for the control characters of the same number, so no text is lost.
std::string utf8FromTable(std::string_view text);
// UTF-8 text in the record buffer's character set, one byte a character.
// Throws ValueError for text that is not UTF-8 or holds a character the
// table's set does not have, naming the character: "the character 'Ω'
// (U+03A9) is not in code page 1252". For a table in code page 437 a
// character must be in both pages, since records reach the driver in 1252.
std::string tableFromUtf8(std::string_view text);

// A value as CSV cell text (strings as they are, numbers in their shortest
// exact form).
std::string cellText(const Json& value);

}  // namespace vdl::cli
