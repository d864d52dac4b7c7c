// Direct reading of a table's files, for what no driver operation answers:
// the header and descriptor tables of the data file (info, the declaration
// that load and dump open a table with) and the raw structures check walks.
// Nothing here writes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "datafile/data_header.h"
#include "datafile/field_descriptor.h"
#include "datafile/key_descriptor.h"
#include "keys/btree_store.h"
#include "schema.h"

namespace vdl::cli {

// The table cannot be read: the text says which file and why.
struct TableError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Names of a table's files from the name given on the command line: a name
// without extension gets ".DAT"; keys and memo sit beside it.
std::string dataFileName(const std::string& table);
// The data file of an existing table: dataFileName, or when that is not
// there the one name of its directory that differs from it only in letter
// case ("Lower" finds Lower.dat). A table that is not there keeps the
// dataFileName form, for the message.
std::string existingDataFileName(const std::string& table);
// Throws unless `dataFile` is a regular file: no such data file, or not a
// table.
void requireDataFile(const std::string& dataFile);
std::string memoFileName(const std::string& dataFile);
std::string keyFileName(const std::string& dataFile, uint32_t keyNumber, bool index);

// Key numbers run from 1 to 255 (a declaration holds at most 255 keys).
constexpr uint32_t kMaxKeyNumber = 255;

struct StoredKey {
    datafile::KeyDescriptor head;
    std::vector<datafile::ComponentDescriptor> components;
    std::string name;      // trimmed
    bool index = false;
    // The key's number: its place among all the keys the table was declared
    // with, temporary ones included, and so the number of its key file.
    uint32_t number = 0;
    std::string file;      // its key file
    bool fileFound = false;  // false: no file was left for it; `file` is a guess
};

struct TableLayout {
    std::string dataFile;
    uint64_t fileSize = 0;
    datafile::DataHeader header;   // plain
    uint16_t scrambleWord = 0;
    std::vector<datafile::FieldDescriptor> fields;
    std::vector<std::string> fieldNames;  // trimmed stored names
    std::vector<StoredKey> keys;
    std::vector<std::string> pictures;     // trimmed
    std::vector<std::string> rawPictures;  // as stored, the terminating zero included
    uint64_t tablesEnd = 0;        // first byte after the pictures
    std::string memoName;          // prefix and memo name, empty without memo
    std::string namePrefix;
    // Key and index files beside the data file that no stored key took.
    std::vector<std::string> strayKeyFiles;
};

// Reads header and descriptor tables. Every table is bounded by the file's
// size and by dataOffset; a header that fails its checks, or tables that run
// past the file, throw TableError. `owner` unscrambles owner files.
//
// Key files are paired with the stored key descriptors by the driver's
// numbering: a temporary key takes a number but leaves neither a descriptor
// nor a file, so the descriptors (in declaration order) take, in order, the
// key and index files found beside the data file in ascending number, and a
// gap in the numbers is where a temporary key was. Where a file's kind (key
// or index) or header shape does not fit its descriptor, two readings are
// tried before the mismatch is left to check to report: with fewer files
// than descriptors left, a file that fits the next descriptor is that key's
// (this key has lost its file); with more, a file followed by one that fits
// is a stray, left from another table.
TableLayout readLayout(const std::string& table, const std::string& owner);

// The schema the stored tables describe, each key with its number. Throws
// TableError for what vdl cannot express (groups, arrays, fields of unknown
// type) and for names that would make records ambiguous: two fields, or a
// field and the memo, of one name, and names holding control characters.
TableSchema schemaOf(const TableLayout& layout, const std::string& owner);
// Throws TableError for names that would make records ambiguous: two
// fields, two keys, or a field and the memo, of one name, and names that
// are empty or hold control characters or bytes that are not UTF-8.
void requireUsableNames(const TableSchema& schema);

// The whole content of a file (TableError when it cannot be read).
std::vector<uint8_t> readWholeFile(const std::string& path);
bool fileExists(const std::string& path);

// Calls `each` with the record number and key value of every leaf entry of
// a key tree, in key order: down the first children to the leftmost leaf,
// then along the leaves' next links. The walk is bounded by the node count
// and never visits a node twice; a walk that cannot go on throws TableError.
// `each` answers false to stop the walk.
void forEachLeafEntry(keys::NodeStore& store, const std::function<bool(uint32_t record, const uint8_t* value)>& each);

// The status byte of record n read from the data file, or nothing when the
// slot does not lie whole in the file (or n is 0).
std::optional<uint8_t> recordStatusAt(const TableLayout& layout, uint32_t n);

}  // namespace vdl::cli
