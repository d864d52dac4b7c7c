// The component list of an index built at run time: field names separated
// by ",", each name preceded by any spaces and then an optional "+" or "-"
// ("-" marks the component descending, which changes nothing in the
// order). A name runs up to the next "," or the end and is compared with
// the file's field names (first or second name) without regard to case;
// anything else in it, a space before the "," for instance, makes it
// match no field.
#pragma once

#include <cstdint>
#include <vector>

#include "vdl/abi.h"

namespace vdl::table {

struct IndexComponent {
    Drv_FLD* field = nullptr;
    bool descending = false;
};

// Parses `list` (already upper-cased) against the fields of `fcb`. Answers
// 0, or 76 for an empty list or a name that matches no field.
int32_t parseIndexComponents(const Drv_FCB& fcb, const char* list, std::vector<IndexComponent>& out);

}  // namespace vdl::table
