/*
 * Splits a connection string into address and table, finds the token, compares two tokens and
 * makes random bytes. The functions keep no shared state, and the parsing and token lookups report
 * failure as nullopt. Both token sources pass through the same trimming, so stray blanks or a
 * carriage return never become part of a token.
 */
#include "remote/remote_common.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace vdl::remote {

std::optional<Endpoint> parseConnection(std::string_view text) {
    constexpr std::string_view scheme = "vdl://";
    if (text.substr(0, scheme.size()) != scheme) return std::nullopt;
    text.remove_prefix(scheme.size());
    // The first slash ends the address, so later ones stay in the table name: "h:7000/sales/A.DAT"
    // gives "h:7000" and "sales/A.DAT".
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view address = text.substr(0, slash);
    std::string_view table = text.substr(slash + 1);
    // HOST:PORT with a non-empty host and a numeric port.
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == address.size()) return std::nullopt;
    // Without this test "[::1" would pass, its last colon taken as the port separator and 1 as the
    // port.
    if (address.front() == '[' && address[colon - 1] != ']') return std::nullopt;
    for (char c : address.substr(colon + 1))
        if (c < '0' || c > '9') return std::nullopt;
    if (table.empty()) return std::nullopt;
    return Endpoint{std::string(address), std::string(table)};
}

namespace {

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::optional<std::string> readTokenFile(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    std::string token = trimmed(line);
    if (token.empty()) return std::nullopt;
    return token;
}

std::optional<std::string> tokenFromEnvironment() {
    // A variable holding only blanks counts as unset, and the search goes on to the file.
    if (const char* token = std::getenv(kTokenVariable); token && *token) {
        std::string t = trimmed(token);
        if (!t.empty()) return t;
    }
    if (const char* file = std::getenv(kTokenFileVariable); file && *file) return readTokenFile(file);
    return std::nullopt;
}

bool sameToken(std::string_view a, std::string_view b) {
    // Every byte of the longer text is looked at whatever the contents.
    const size_t n = a.size() > b.size() ? a.size() : b.size();
    // Starts at 1 for unequal lengths, because the zero padding below would otherwise make "a"
    // equal to "a" plus a zero byte.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff = static_cast<unsigned char>(diff | (x ^ y));
    }
    return diff == 0;
}

std::string randomBytes(size_t count) {
    std::random_device device;  // the system's generator (/dev/urandom)
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; i += 4) {
        const uint32_t word = device();
        // Low byte first; for a count of 6 the second word gives only two bytes.
        for (size_t j = 0; j < 4 && i + j < count; ++j) bytes[i + j] = static_cast<char>(word >> (8 * j));
    }
    return bytes;
}

}  // namespace vdl::remote
