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

// JSON -> schema, checked; throws SchemaError.
TableSchema schemaFromJson(const nlohmann::json& json);
// Checks a schema built in code the same way; throws SchemaError.
void validateSchema(const TableSchema& schema);
// Schema -> JSON in the form schemaFromJson accepts.
nlohmann::json schemaToJson(const TableSchema& schema);

// The declaration of the table at `path` (the data file's name). With
// `create` the declaration carries the create attribute.
FileDecl fileDeclFor(const TableSchema& schema, const std::string& path, bool create);

}  // namespace vdl::cli
