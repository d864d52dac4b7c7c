// The descriptor stored for every key and index that is not temporary: a
// 19-byte head followed by one 6-byte entry per component.
//
// Head:
//   off width field        meaning
//     0   1   keyComponents number of component entries that follow
//     1  16   keyDescName   key name, first 16 characters, space-padded
//    17   1   keyFlags      kKeyFlag* bits below
//    18   1   keyLength     sum of the components' element lengths
// Owner files scramble bytes 0..17; keyLength stays plain.
//
// Component:
//   off width field           meaning
//     0   1   componentType   file type code of the component's field
//     1   2   componentField  1-based field number in the declaration,
//                             0 for a field laid over another
//     3   2   componentOffset offset of the field in the record
//     5   1   componentLength the field's length (low 8 bits)
// Owner files scramble all 6 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vdl::datafile {

constexpr size_t kKeyDescriptorSize = 19;
constexpr size_t kKeyScrambled = 18;
constexpr size_t kComponentSize = 6;
constexpr size_t kComponentScrambled = 6;

// keyFlags bits (the key file header uses the same bits, except that an
// index here also carries kKeyFlagDuplicates).
constexpr uint8_t kKeyFlagIndex = 0x01;
constexpr uint8_t kKeyFlagDuplicates = 0x10;
constexpr uint8_t kKeyFlagNoCase = 0x20;
constexpr uint8_t kKeyFlagKeepNulls = 0x40;  // all-null entries stay in the key

struct KeyDescriptor {
    uint8_t keyComponents = 0;
    std::array<uint8_t, 16> keyDescName{};
    uint8_t keyFlags = 0;
    uint8_t keyLength = 0;

    static KeyDescriptor decode(const uint8_t* bytes);
    void encode(uint8_t* bytes) const;
    // Bytes of the head and its component entries.
    size_t storedLength() const { return kKeyDescriptorSize + kComponentSize * keyComponents; }
};

struct ComponentDescriptor {
    uint8_t componentType = 0;
    uint16_t componentField = 0;
    uint16_t componentOffset = 0;
    uint8_t componentLength = 0;

    static ComponentDescriptor decode(const uint8_t* bytes);
    void encode(uint8_t* bytes) const;
};

}  // namespace vdl::datafile
