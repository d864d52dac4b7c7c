// Names as the data file stores them: the 16-byte field and key names of
// the descriptors, the 12-byte memo name of the header, and the name prefix
// (the text before a ":") that the header keeps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "vdl/abi.h"

namespace vdl::datafile {

using StoredName = std::array<uint8_t, 16>;
using NamePrefix = std::array<uint8_t, 3>;

// The characters of a runtime text (C string, counted, or explicit length);
// empty for a null address or an unknown length form.
std::string_view runtimeText(const VdlText& text);

// A field's 16-byte stored name, space-padded:
//   no ":"               -> its first 12 characters
//   prefix of 3          -> the first 16 characters of the whole name
//   prefix shorter       -> the whole name, or prefix ":" and the next 12
//                           characters when more follow
//   prefix longer        -> the prefix's first 3, ":" and up to 12 more
//   no name              -> 16 spaces
StoredName storedFieldName(std::string_view name);

// A key's 16-byte stored name: its first 16 characters, space-padded.
StoredName storedKeyName(std::string_view name);

// The prefix a stored name carries: the characters before a ":" found among
// its first 4 bytes, zero-padded; all zero when there is none.
NamePrefix prefixOf(const StoredName& stored);
inline bool isEmpty(const NamePrefix& p) { return p[0] == 0; }

// The header's memo name: the text after the first ":" (the whole name
// without one), at most 12 characters, space-padded.
std::array<uint8_t, 12> storedMemoName(std::string_view name);

}  // namespace vdl::datafile
