// A table description as vdl reads and writes it in JSON, and its
// translation into the declaration a program would make for the table.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vdl/program.h"

namespace vdl::cli {

// A schema that cannot be used; the text names the field and the problem.
struct SchemaError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class ColumnType { Byte, Short, Long, Real, Decimal, String };

struct ColumnDef {
    std::string name;          // full name, "PRE:NAME" style
    ColumnType type = ColumnType::String;
    uint32_t length = 0;       // bytes in the record
    uint8_t decimals = 0;      // decimal only: digits after the point
    std::string picture;       // string only, "@..." or empty
};

struct KeyDef {
    std::string name;
    std::vector<std::string> components;  // column names
    bool unique = true;
    bool caseInsensitive = false;
    bool nullsLeftOut = false;
    bool index = false;
    // The key's number among the keys the table was declared with (its key
    // file's number); 0 for the number after the key before it. A table
    // made with temporary keys leaves gaps in the numbers.
    uint32_t number = 0;
};

struct MemoDef {
    std::string name;
    uint32_t size = 0;
    bool binary = false;
};

struct TableSchema {
    std::vector<ColumnDef> fields;
    std::vector<KeyDef> keys;
    std::optional<MemoDef> memo;
    std::string owner;
    bool oem = false;
    bool scrambled = false;

    uint32_t recordLength() const;
    // Index of the column named `name` (case ignored), or -1.
    int columnIndex(const std::string& name) const;
};

const char* typeName(ColumnType type);

// Text for a message: in double quotes, control characters and quotes
// escaped, and cut short (with "...") beyond `limit` bytes, so that no input
// can flood a message or put raw control bytes on a terminal.
std::string quotedText(std::string_view text, size_t limit = 60);
// Whether a name holds a control character (NUL included).
bool holdsControl(std::string_view name);
// Whether text is well-formed UTF-8, as the names in vdl's JSON are.
bool validUtf8(std::string_view text);

// Whether the tables this run of vdl opens keep their text in the OEM
// character set (code page 437). A data file does not record its character
// set: the programs that use a table declare it each time, and vdl is told
// with --oem. Every declaration vdl makes then carries the OEM attribute, so
// that the driver converts records and builds keys in that set, and values
// are checked against it.
void setOemText(bool oem);
bool oemText();

// JSON -> schema, checked; throws SchemaError.
TableSchema schemaFromJson(const nlohmann::json& json);
// Checks a schema built in code the same way; throws SchemaError.
void validateSchema(const TableSchema& schema);
// Schema -> JSON in the form schemaFromJson accepts.
nlohmann::json schemaToJson(const TableSchema& schema);

// The declaration of the table at `path` (the data file's name). With
// `create` the declaration carries the create attribute. Each key gets its
// number: a gap before a key's number is filled with temporary keys, which
// the driver files nowhere and which take the numbers the table's own
// temporary keys had. `keyPositions`, when given, receives the place of each
// schema key among the declaration's keys.
FileDecl fileDeclFor(const TableSchema& schema, const std::string& path, bool create,
                     std::vector<size_t>* keyPositions = nullptr);

}  // namespace vdl::cli
