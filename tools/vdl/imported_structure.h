// A table's structure as the driver reads it back into a bare declaration
// (FILE_SEND "IMPORTFILE") and answers it through its properties: what
// `vdl import` prints and what `vdl info` shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema.h"

namespace vdl::cli {

struct ImportedStructure {
    TableSchema schema;                  // owner: the one given or typed in the window
    std::vector<uint32_t> fieldOffsets;  // each field's offset in the record
};

// Imports the table at `dataFile`; with an empty name the driver asks for
// one in its select-file window. Nothing when that window was cancelled.
// Throws DriverError when the driver refuses the import, and runtime_error
// for a structure a schema cannot express (groups, arrays, fields that do
// not lie end to end).
std::optional<ImportedStructure> importStructure(const std::string& dataFile, const std::string& owner,
                                                 const std::string& driver);

}  // namespace vdl::cli
