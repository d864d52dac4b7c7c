// The array table of a declaration, as create stores it: one descriptor per
// field that has more than one element or lies inside a dimensioned group,
// in declaration order. Fields laid over another field's bytes get one too
// (with ownDimensions 0); so without such fields descriptor i belongs to
// array number i.
#pragma once

#include <vector>

#include "datafile/array_descriptor.h"
#include "vdl/abi.h"

namespace vdl::datafile {

// A field's dimensions come from the runtime's record description entry of
// the same field (descriptor fieldNumber + 1). Throws VDL_E_LAYOUT when that
// entry is missing or disagrees with the field's element count, when a field
// has more than 4 dimensions in all, or when a count, stride or size does
// not fit 16 bits.
std::vector<ArrayDescriptor> buildArrayTable(const Drv_FCB& file);

}  // namespace vdl::datafile
