// The 27-byte descriptor stored for every field that owns its bytes
// (groups included; fields laid over another field's bytes get none).
//
//   off width field          meaning
//     0   1   descType       file type code (kFileType* below)
//     1  16   descName       stored name, space-padded (see stored_name.h)
//    17   2   descOffset     offset of the field in the record
//    19   2   elementLength  bytes of one element (size / element count)
//    21   1   decimalDigits  packed decimal: digits before the point
//    22   1   decimalPlaces  packed decimal: digits after the point
//    23   2   arrayNumber    1-based array descriptor, 0 for a plain field
//    25   2   pictureNumber  1-based picture entry, 0 for none
//
// Owner files scramble bytes 0..25; byte 26 stays plain.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vdl::datafile {

constexpr size_t kFieldDescriptorSize = 27;
constexpr size_t kFieldScrambled = 26;

// File type codes.
constexpr uint8_t kFileTypeUnknown = 0;
constexpr uint8_t kFileTypeLong = 1;      // signed 32-bit
constexpr uint8_t kFileTypeReal = 2;      // IEEE double
constexpr uint8_t kFileTypeString = 3;    // text without picture
constexpr uint8_t kFileTypePicture = 4;   // text with a picture
constexpr uint8_t kFileTypeByte = 5;      // unsigned 8-bit
constexpr uint8_t kFileTypeShort = 6;     // signed 16-bit
constexpr uint8_t kFileTypeGroup = 7;
constexpr uint8_t kFileTypeDecimal = 8;   // packed decimal

// Runtime type codes that have a file type.
constexpr uint8_t kRtByte = 1;
constexpr uint8_t kRtShort = 2;
constexpr uint8_t kRtLong = 6;
constexpr uint8_t kRtReal = 9;
constexpr uint8_t kRtDecimal = 10;
constexpr uint8_t kRtString = 18;
constexpr uint8_t kRtGroup = 22;

// File type of a runtime type; a text field with a non-empty picture is 4.
uint8_t fileTypeOf(uint8_t runtimeType, bool hasPicture);
// Runtime type a file type comes from (0 for an unknown one).
uint8_t runtimeTypeOf(uint8_t fileType);

struct FieldDescriptor {
    uint8_t descType = 0;
    std::array<uint8_t, 16> descName{};
    uint16_t descOffset = 0;
    uint16_t elementLength = 0;
    uint8_t decimalDigits = 0;
    uint8_t decimalPlaces = 0;
    uint16_t arrayNumber = 0;
    uint16_t pictureNumber = 0;

    static FieldDescriptor decode(const uint8_t* bytes);
    void encode(uint8_t* bytes) const;
};

}  // namespace vdl::datafile
