// One entry of the array table: the dimensions of a field that has more
// than one element or lies inside a dimensioned group. Never scrambled.
//
//   off width field            meaning
//     0   2   ownDimensions    the field's own dimensions (0 for a field
//                              laid over another)
//     2   2   totalDimensions  own plus enclosing groups' dimensions, <= 4
//     4   2   arraySize        the field's whole length in bytes
//     6   4n  dimensions       per dimension, outermost first:
//                                +0 u16 dimensionCount  (elements)
//                                +2 u16 dimensionStride (bytes between them)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vdl::datafile {

constexpr size_t kArrayHeadSize = 6;
constexpr size_t kMaxDimensions = 4;

struct Dimension {
    uint16_t count = 0;
    uint16_t stride = 0;
    bool operator==(const Dimension&) const = default;
};

struct ArrayDescriptor {
    uint16_t ownDimensions = 0;
    uint16_t totalDimensions = 0;
    uint16_t arraySize = 0;
    std::array<Dimension, kMaxDimensions> dimensions{};  // first totalDimensions used

    size_t storedLength() const { return kArrayHeadSize + 4 * size_t{totalDimensions}; }

    // Reads one entry from the front of `bytes`; `consumed` gets its length.
    // Throws vdl::Error: past the end, or VDL_E_LAYOUT for more than 4
    // dimensions.
    static ArrayDescriptor decode(std::span<const uint8_t> bytes, size_t* consumed = nullptr);
    // Writes storedLength() bytes; more than 4 dimensions throw VDL_E_LAYOUT.
    void encode(uint8_t* bytes) const;
};

}  // namespace vdl::datafile
