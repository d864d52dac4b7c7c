// Everything create writes before record 1: the header and the descriptor
// tables, computed from a file's control blocks.
//
// File layout:
//   0                  header (85 bytes, data_header.h)
//   85                 field descriptors, 27 bytes per stored field
//   ...                key descriptors, 19 + 6 per component, per stored key
//   ...                picture entries, 2 + text + 1 each
//   ...                array descriptors, 6 + 4 per dimension each
//   dataOffset         record 1
//
// The header's change stamp is the caller's (the clock and date of the
// create); the key and memo files are made by their own code from `keys` and
// `header`.
#pragma once

#include <cstdint>
#include <vector>

#include "datafile/data_header.h"
#include "datafile/key_layout.h"
#include "vdl/abi.h"

namespace vdl::datafile {

struct StoredKey {
    uint32_t keyIndex;  // position in the declaration
    uint32_t offset;    // file offset of its descriptor
    KeyLayout layout;
};

struct CreateLayout {
    DataHeader header;           // plain, checksum sealed: what headerCopy holds
    std::vector<uint8_t> image;  // bytes 0 .. dataOffset-1 as they go to disk
    uint32_t dataOffset = 0;
    uint16_t slotLength = 0;
    bool owner = false;          // header and descriptors scrambled
    uint16_t scrambleWord = 0;   // derived from the owner string, else 0
    std::vector<StoredKey> keys; // the keys that are not temporary, in order
};

// Builds the layout of a new, empty file. Throws vdl::Error VDL_E_LAYOUT (75)
// when the declaration does not fit the format: a record longer than 65530
// bytes, more than 255 stored keys, a memo larger than 65535 bytes, a field
// whose dimensions the record description does not give or that has more
// than 4 dimensions in all, or a count or picture beyond its stored width.
CreateLayout buildCreateLayout(const Drv_FCB& file, uint32_t changeTime = 0, uint32_t changeDate = 0);

}  // namespace vdl::datafile
