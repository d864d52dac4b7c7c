// The descriptor tables of a data file turned into control-block arrays.
#pragma once

#include <cstdint>
#include <span>

#include "datafile/data_header.h"
#include "vdl/abi.h"

namespace vdl::meta {

// The arrays an import builds; they belong to it until handed to a block.
struct ImportedLayout {
    Drv_FLD* fields = nullptr;
    uint32_t fieldCount = 0;
    Drv_KCB* keys = nullptr;
    uint32_t keyCount = 0;
    Drv_MCB* memos = nullptr;
    uint32_t memoCount = 0;
};

// Builds the fields, keys and memo the header and the descriptor bytes
// (everything after the 85-byte header up to the first record, or to the end
// of the file) describe. Owner files' descriptors are unscrambled with
// `word`. A table that runs past the bytes, or that describes what this
// driver never writes (a component of field 0 or past the field count, a
// picture or array number with no entry, a picture longer than 256 bytes,
// more than 4 dimensions, a field past the record), throws vdl::Error 36
// with a text that says which descriptor is wrong; nothing is left
// allocated then.
ImportedLayout buildImportedLayout(const datafile::DataHeader& header, std::span<const uint8_t> descriptors,
                                   bool owner, uint16_t word);

// Frees the arrays and everything they hold.
void freeImportedLayout(ImportedLayout& layout);

// Frees a field's strings (name, first and second name, picture).
void freeFieldStrings(Drv_FLD& field);
// Frees what a key block holds (file name, label, components, root cache).
void freeKeyStrings(Drv_KCB& key);
// Frees what a memo block holds (external name, name, buffer).
void freeMemoStrings(Drv_MCB& memo);

}  // namespace vdl::meta
