/*
 * Turns names into fixed-width, space-filled byte arrays with no terminator, all through one
 * padding helper. The field form puts a colon no later than index 3, which the prefix lookup
 * relies on. Views of runtime texts borrow the caller's bytes, while the arrays are copies.
 */
#include "datafile/stored_name.h"

#include <algorithm>
#include <cstring>

namespace vdl::datafile {

namespace {

template <size_t N>
std::array<uint8_t, N> padded(std::string_view text) {
    std::array<uint8_t, N> out;
    out.fill(' ');
    std::memcpy(out.data(), text.data(), std::min(text.size(), N));
    return out;
}

}  // namespace

std::string_view runtimeText(const VdlText& text) {
    if (text.address == nullptr) return {};
    if (text.length == VDL_TEXT_CSTRING) return std::string_view(text.address);
    // The count byte is read as unsigned, so 200 means 200 characters, not a negative length.
    if (text.length == VDL_TEXT_COUNTED)
        return std::string_view(text.address + 1, static_cast<uint8_t>(text.address[0]));
    if (text.length < 0) return {};
    return std::string_view(text.address, static_cast<size_t>(text.length));
}

StoredName storedFieldName(std::string_view name) {
    size_t colon = name.find(':');
    if (colon == std::string_view::npos) return padded<16>(name.substr(0, 12));
    if (colon == 3) return padded<16>(name);
    std::string_view rest = name.substr(colon + 1, 12);
    // "CUSTOMER:LastName" becomes "CUS:LastName"; at most 3 + 1 + 12 characters, exactly the 16
    // bytes.
    std::string shortened(name.substr(0, std::min<size_t>(colon, 3)));
    shortened += ':';
    shortened += rest;
    return padded<16>(shortened);
}

StoredName storedKeyName(std::string_view name) { return padded<16>(name); }

NamePrefix prefixOf(const StoredName& stored) {
    NamePrefix prefix{};
    // Stopping at index 3 also keeps the copy within the prefix's 3 bytes; a leading colon copies
    // nothing and counts as no prefix.
    for (size_t i = 0; i < 4; ++i) {
        if (stored[i] == ':') {
            std::memcpy(prefix.data(), stored.data(), i);
            break;
        }
    }
    return prefix;
}

std::array<uint8_t, 12> storedMemoName(std::string_view name) {
    size_t colon = name.find(':');
    if (colon != std::string_view::npos) name = name.substr(colon + 1);
    return padded<12>(name.substr(0, 12));
}

}  // namespace vdl::datafile
