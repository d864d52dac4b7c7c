// The field descriptors and the picture table of a declaration, as create
// stores them: one descriptor per field that owns its bytes, in declaration
// order, with array numbers and picture numbers handed out on the way.
#pragma once

#include <cstdint>
#include <vector>

#include "datafile/field_descriptor.h"
#include "datafile/picture_entry.h"
#include "datafile/stored_name.h"
#include "vdl/abi.h"

namespace vdl::datafile {

struct FieldTables {
    std::vector<FieldDescriptor> fields;  // storedFields entries
    std::vector<PictureEntry> pictures;   // in picture-number order
    uint16_t arrayNumbers = 0;            // storedArrays
    NamePrefix fieldNamePrefix{};         // first prefix among the stored names
};

// Throws VDL_E_LAYOUT when a count or picture does not fit its stored width
// (more than 65535 fields or array numbers, a picture over 255 characters).
FieldTables buildFieldTables(const Drv_FCB& file);

}  // namespace vdl::datafile
