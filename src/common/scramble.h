// Word scrambling of owner-protected data and the derivation of the
// scramble word from the owner string.
//
// Scrambling XORs each little-endian 16-bit word of a block with the scramble
// word; an odd last byte is left alone. Applying it twice gives the original
// bytes back, so one routine scrambles and unscrambles.
//
// What is scrambled, by the code that owns each structure:
//   header            bytes 4..83 (signature, attributes and the last byte
//                     stay plain)                         -> scrambleHeader
//   field descriptor  bytes 0..25                         -> kFieldScrambled
//   key descriptor    bytes 0..17                         -> kKeyScrambled
//   key component     all 6 bytes                         -> kComponentScrambled
//   picture           the text (length word stays plain)
//   array descriptor  never
//   record            the data after the 5-byte prefix, when the file's
//                     records are scrambled
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vdl::datafile {

// Starting value of the scramble word before the owner string's words are
// added. Any fixed value works; this one is part of the format as we write
// it: changing it makes every owner-protected file written before unreadable.
constexpr uint16_t kScrambleStart = 0x6B4E;

// kScrambleStart plus every little-endian 16-bit word of the owner string
// (an odd last character is ignored), modulo 65536.
uint16_t deriveScrambleWord(std::string_view owner);

// XORs the floor(n/2) little-endian words at p with word.
void scramble(uint16_t word, uint8_t* p, size_t n);

}  // namespace vdl::datafile
