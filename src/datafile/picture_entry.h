// One entry of the picture table: the distinct pictures of the text fields,
// numbered from 1 in order of first use.
//
//   off  width          field          meaning
//     0  2              pictureLength  text length + 1 (the zero byte)
//     2  pictureLength  pictureText    the picture as declared (with its
//                                      leading "@"), then a zero byte
//
// Owner files scramble floor(pictureLength/2) words of the text; the length
// stays plain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vdl::datafile {

struct PictureEntry {
    std::string text;  // without the zero byte

    uint16_t pictureLength() const { return static_cast<uint16_t>(text.size() + 1); }
    size_t storedLength() const { return 2 + text.size() + 1; }

    // Reads one entry from the front of `bytes`; `consumed` gets its length.
    // The text ends at its first zero byte. Throws vdl::Error past the end.
    static PictureEntry decode(std::span<const uint8_t> bytes, size_t* consumed = nullptr);
    // Writes storedLength() bytes.
    void encode(uint8_t* bytes) const;
};

}  // namespace vdl::datafile
