/*
 * Translates field descriptors between their 27 stored bytes and the struct, and type codes
 * between runtime and file. Decode and encode use the same fixed offsets, so a layout change must
 * be made in both. Neither checks the buffer's length; the caller supplies all 27 bytes.
 */
#include "datafile/field_descriptor.h"

#include <cstring>

#include "common/le.h"

namespace vdl::datafile {

uint8_t fileTypeOf(uint8_t runtimeType, bool hasPicture) {
    switch (runtimeType) {
        case kRtLong: return kFileTypeLong;
        case kRtReal: return kFileTypeReal;
        // The picture matters for text alone: runtime type 18 becomes 4 with one and 3 without.
        case kRtString: return hasPicture ? kFileTypePicture : kFileTypeString;
        case kRtByte: return kFileTypeByte;
        case kRtShort: return kFileTypeShort;
        case kRtGroup: return kFileTypeGroup;
        case kRtDecimal: return kFileTypeDecimal;
        default: return kFileTypeUnknown;
    }
}

// Not a full inverse of fileTypeOf: 3 and 4 both give 18, so whether a picture existed must come
// from pictureNumber.
uint8_t runtimeTypeOf(uint8_t fileType) {
    switch (fileType) {
        case kFileTypeLong: return kRtLong;
        case kFileTypeReal: return kRtReal;
        case kFileTypeString:
        case kFileTypePicture: return kRtString;
        case kFileTypeByte: return kRtByte;
        case kFileTypeShort: return kRtShort;
        case kFileTypeGroup: return kRtGroup;
        case kFileTypeDecimal: return kRtDecimal;
        default: return 0;
    }
}

FieldDescriptor FieldDescriptor::decode(const uint8_t* b) {
    FieldDescriptor d;
    d.descType = le::u8(b + 0);
    // The name is copied as 16 raw bytes with no terminator, filling offsets 1 to 16.
    std::memcpy(d.descName.data(), b + 1, d.descName.size());
    d.descOffset = le::u16(b + 17);
    d.elementLength = le::u16(b + 19);
    d.decimalDigits = le::u8(b + 21);
    d.decimalPlaces = le::u8(b + 22);
    d.arrayNumber = le::u16(b + 23);
    d.pictureNumber = le::u16(b + 25);
    return d;
}

void FieldDescriptor::encode(uint8_t* b) const {
    le::put8(b + 0, descType);
    std::memcpy(b + 1, descName.data(), descName.size());
    le::put16(b + 17, descOffset);
    le::put16(b + 19, elementLength);
    le::put8(b + 21, decimalDigits);
    le::put8(b + 22, decimalPlaces);
    le::put16(b + 23, arrayNumber);
    le::put16(b + 25, pictureNumber);
}

}  // namespace vdl::datafile
