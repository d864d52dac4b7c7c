/*
 * Converts one picture table entry between its text and its stored bytes.
 */
#include "datafile/picture_entry.h"

#include <cstring>

#include "common/le.h"

namespace vdl::datafile {

PictureEntry PictureEntry::decode(std::span<const uint8_t> bytes, size_t* consumed) {
    le::Reader in(bytes);
    uint16_t length = in.u16();
    std::string raw(length, '\0');
    in.bytes(raw.data(), length);
    PictureEntry e;
    e.text = raw.substr(0, raw.find('\0'));
    // The full stored length counts even when the text ended at an earlier zero byte, so a caller
    // can step to the next entry.
    if (consumed) *consumed = in.position();
    return e;
}

void PictureEntry::encode(uint8_t* bytes) const {
    le::put16(bytes, pictureLength());
    std::memcpy(bytes + 2, text.data(), text.size());
    bytes[2 + text.size()] = 0;
}

}  // namespace vdl::datafile
