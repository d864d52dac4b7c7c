// Small facts about a field control block that several tables need.
#pragma once

#include <cstdint>
#include <string_view>

#include "datafile/field_descriptor.h"
#include "vdl/abi.h"

namespace vdl::datafile {

// The picture of a text field, empty for every other field.
inline std::string_view pictureOf(const Drv_FLD& f) {
    if (f.fieldType != kRtString || f.typeInfo.string.picture == nullptr) return {};
    return f.typeInfo.string.picture;
}
inline bool hasPicture(const Drv_FLD& f) { return !pictureOf(f).empty(); }

// Elements of the field (at least 1) and the length of one element.
inline uint32_t elementsOf(const Drv_FLD& f) { return f.elementCount == 0 ? 1 : f.elementCount; }
inline uint32_t elementLength(const Drv_FLD& f) { return f.fieldSize / elementsOf(f); }

}  // namespace vdl::datafile
