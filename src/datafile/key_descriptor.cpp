/*
 * Converts the 19-byte key head and the 6-byte component descriptors to and from their stored
 * little-endian form. Each decode and encode pair must keep identical offsets, and callers provide
 * buffers of full size.
 */
#include "datafile/key_descriptor.h"

#include <cstring>

#include "common/le.h"

namespace vdl::datafile {

KeyDescriptor KeyDescriptor::decode(const uint8_t* b) {
    KeyDescriptor d;
    d.keyComponents = le::u8(b + 0);
    std::memcpy(d.keyDescName.data(), b + 1, d.keyDescName.size());
    d.keyFlags = le::u8(b + 17);
    d.keyLength = le::u8(b + 18);
    return d;
}

void KeyDescriptor::encode(uint8_t* b) const {
    le::put8(b + 0, keyComponents);
    std::memcpy(b + 1, keyDescName.data(), keyDescName.size());
    le::put8(b + 17, keyFlags);
    // Stored in one byte, as is componentLength, so neither can exceed 255.
    le::put8(b + 18, keyLength);
}

ComponentDescriptor ComponentDescriptor::decode(const uint8_t* b) {
    ComponentDescriptor d;
    d.componentType = le::u8(b + 0);
    d.componentField = le::u16(b + 1);
    d.componentOffset = le::u16(b + 3);
    d.componentLength = le::u8(b + 5);
    return d;
}

void ComponentDescriptor::encode(uint8_t* b) const {
    le::put8(b + 0, componentType);
    le::put16(b + 1, componentField);
    le::put16(b + 3, componentOffset);
    le::put8(b + 5, componentLength);
}

}  // namespace vdl::datafile
