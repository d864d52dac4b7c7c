// Direct reading of a table's files, for what no driver operation answers:
// the header and descriptor tables of the data file (info, the declaration
// that load and dump open a table with) and the raw structures check walks.
// Nothing here writes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "datafile/data_header.h"
#include "datafile/field_descriptor.h"
#include "datafile/key_descriptor.h"
#include "schema.h"

namespace vdl::cli {

// The table cannot be read: the text says which file and why.
struct TableError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Names of a table's files from the name given on the command line: a name
// without extension gets ".DAT"; keys and memo sit beside it.
std::string dataFileName(const std::string& table);
std::string memoFileName(const std::string& dataFile);
std::string keyFileName(const std::string& dataFile, uint32_t keyNumber, bool index);

struct StoredKey {
    datafile::KeyDescriptor head;
    std::vector<datafile::ComponentDescriptor> components;
    std::string name;      // trimmed
    std::string file;      // its key file
};

struct TableLayout {
    std::string dataFile;
    uint64_t fileSize = 0;
    datafile::DataHeader header;   // plain
    uint16_t scrambleWord = 0;
    std::vector<datafile::FieldDescriptor> fields;
    std::vector<std::string> fieldNames;  // trimmed stored names
    std::vector<StoredKey> keys;
    std::vector<std::string> pictures;
    uint64_t tablesEnd = 0;        // first byte after the pictures
    std::string memoName;          // prefix and memo name, empty without memo
    std::string namePrefix;
};

// Reads header and descriptor tables. Every table is bounded by the file's
// size and by dataOffset; a header that fails its checks, or tables that run
// past the file, throw TableError. `owner` unscrambles owner files.
TableLayout readLayout(const std::string& table, const std::string& owner);

// The schema the stored tables describe. Throws TableError for fields vdl
// cannot express (groups, arrays, fields of unknown type).
TableSchema schemaOf(const TableLayout& layout, const std::string& owner);

// The whole content of a file (TableError when it cannot be read).
std::vector<uint8_t> readWholeFile(const std::string& path);
bool fileExists(const std::string& path);

}  // namespace vdl::cli
