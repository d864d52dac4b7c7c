/*
 * Builds the table in one pass over the fields, with a stack of open groups handing dimensions
 * down to the fields inside them. Each field first closes the groups that do not cover its offset,
 * then gets the innermost group's dimensions followed by its own from the record description. A
 * group must therefore come before its members in the field list. Any misfit throws, so a partial
 * table is never returned.
 */
#include "datafile/array_table.h"

#include <algorithm>
#include <cstdint>

#include "datafile/field_descriptor.h"
#include "datafile/field_facts.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::datafile {

namespace {

[[noreturn]] void layoutError(const char* why) { throw Error(VDL_E_LAYOUT, why); }

uint16_t narrow(uint64_t v) {
    if (v > UINT16_MAX) layoutError("array size or dimension beyond 16 bits");
    return static_cast<uint16_t>(v);
}

// The declared dimensions of a field: the record description's entry for it.
const VdlFieldDesc& declaredField(const Drv_FCB& file, const Drv_FLD& f) {
    const VdlRecordDesc* desc = file.fileObject ? file.fileObject->recordDesc : nullptr;
    // Field number 0 uses entry 1; the 64-bit sum keeps the largest number from wrapping to entry
    // 0.
    uint64_t index = uint64_t{f.fieldNumber} + 1;
    if (desc == nullptr || desc->descriptors == nullptr || index >= desc->descriptorCount)
        layoutError("field dimensions not in the record description");
    const VdlFieldDesc& d = desc->descriptors[index];
    if (d.dimensionCount > kMaxDimensions) layoutError("field with more than 4 dimensions");
    // Stays 1 when no dimensions are declared, which agrees with a single element.
    uint64_t product = 1;
    for (uint32_t i = 0; i < d.dimensionCount; ++i) product *= d.dimensions[i];
    if (product != elementsOf(f)) layoutError("record description disagrees with the field's element count");
    return d;
}

// Covers the bytes from start up to, but not including, end. desc already includes the outer
// groups' dimensions, so only the innermost group has to be consulted.
struct OpenGroup {
    uint64_t start;
    uint64_t end;
    ArrayDescriptor desc;
};

}  // namespace

std::vector<ArrayDescriptor> buildArrayTable(const Drv_FCB& file) {
    std::vector<ArrayDescriptor> table;
    std::vector<OpenGroup> groups;  // innermost last

    for (uint32_t i = 0; file.fields && i < file.fieldCount; ++i) {
        const Drv_FLD& f = file.fields[i];
        // Close the groups the field does not lie in: those that end at or
        // before it, and those that start after it (a field laid back over
        // earlier bytes is not part of the group declared before it).
        std::erase_if(groups, [&](const OpenGroup& g) { return g.end <= f.fieldOffset || f.fieldOffset < g.start; });
        const OpenGroup* current = groups.empty() ? nullptr : &groups.back();
        // A single-element group outside other groups is skipped here too, so it never joins the
        // stack.
        if (elementsOf(f) <= 1 && current == nullptr) continue;

        const VdlFieldDesc& declared = declaredField(file, f);
        // A lone dimension of 1 counts as none; the field then only inherits.
        bool dimensioned = declared.dimensionCount > 1 || (declared.dimensionCount == 1 && declared.dimensions[0] > 1);
        uint32_t own = dimensioned ? declared.dimensionCount : 0;
        uint32_t outer = current ? current->desc.totalDimensions : 0;
        if (own + outer > kMaxDimensions) layoutError("field with more than 4 dimensions in all");

        ArrayDescriptor d;
        // Only this count is zeroed for an overlaid field; its dimensions are still stored and
        // included in the total.
        d.ownDimensions = static_cast<uint16_t>(f.overlaid ? 0 : own);
        d.totalDimensions = static_cast<uint16_t>(own + outer);
        d.arraySize = narrow(f.fieldSize);
        for (uint32_t k = 0; k < outer; ++k) d.dimensions[k] = current->desc.dimensions[k];
        uint64_t product = 1;
        for (uint32_t k = 0; k < own; ++k) {
            uint32_t count = declared.dimensions[k];
            // A 24-byte field declared 3 by 4 gets (3, stride 8), then (4, stride 2). A zero count
            // makes the stride 0 instead of dividing by zero.
            product *= count;
            d.dimensions[outer + k] = Dimension{narrow(count), narrow(product ? f.fieldSize / product : 0)};
        }
        // Pushed after the group's own descriptor is complete, so that later members inherit it
        // whole.
        if (f.fieldType == kRtGroup) groups.push_back(OpenGroup{f.fieldOffset, uint64_t{f.fieldOffset} + f.fieldSize, d});
        table.push_back(d);
    }
    return table;
}

}  // namespace vdl::datafile
