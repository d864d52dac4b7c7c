/*
 * Converts one array table entry between its packed bytes and an ArrayDescriptor, checking the
 * dimension count in both directions before the fixed array is indexed.
 */
#include "datafile/array_descriptor.h"

#include "common/le.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::datafile {

ArrayDescriptor ArrayDescriptor::decode(std::span<const uint8_t> bytes, size_t* consumed) {
    le::Reader in(bytes);
    ArrayDescriptor d;
    d.ownDimensions = in.u16();
    d.totalDimensions = in.u16();
    d.arraySize = in.u16();
    // The count comes from the stored bytes, so it must be checked before the loop uses it as a
    // bound.
    if (d.totalDimensions > kMaxDimensions) throw Error(VDL_E_LAYOUT, "array descriptor with more than 4 dimensions");
    for (uint16_t i = 0; i < d.totalDimensions; ++i) {
        d.dimensions[i].count = in.u16();
        d.dimensions[i].stride = in.u16();
    }
    // Two dimensions give 6 + 2 * 4 = 14, where the next entry would start.
    if (consumed) *consumed = in.position();
    return d;
}

void ArrayDescriptor::encode(uint8_t* bytes) const {
    // Thrown before the first write, so a refused descriptor leaves the target untouched.
    if (totalDimensions > kMaxDimensions) throw Error(VDL_E_LAYOUT, "array descriptor with more than 4 dimensions");
    le::put16(bytes + 0, ownDimensions);
    le::put16(bytes + 2, totalDimensions);
    le::put16(bytes + 4, arraySize);
    for (size_t i = 0; i < totalDimensions; ++i) {
        le::put16(bytes + kArrayHeadSize + 4 * i, dimensions[i].count);
        le::put16(bytes + kArrayHeadSize + 4 * i + 2, dimensions[i].stride);
    }
}

}  // namespace vdl::datafile
