// What the remote service's client and server share: the form of a
// connection string, how the token is found and compared, and the name of
// the request metadata that carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vdl::remote {

// The token travels in this metadata entry of every request, never in the
// connection string.
inline constexpr const char* kTokenMetadata = "vdl-token";

// Environment variables: the token itself, or a file that holds it.
inline constexpr const char* kTokenVariable = "VDL_REMOTE_TOKEN";
inline constexpr const char* kTokenFileVariable = "VDL_REMOTE_TOKEN_FILE";

// A connection string "vdl://HOST:PORT/TABLE": the server's address (an
// IPv6 address in brackets) and the table's name relative to the directory
// the server serves ("sub/ORDERS.DAT").
struct Endpoint {
    std::string address;  // "127.0.0.1:7000", "[::1]:7000"
    std::string table;
};
// nullopt when the text is not of that form (no scheme, no port, no table).
std::optional<Endpoint> parseConnection(std::string_view text);

// The token in a file: its first line, blanks at either end taken off.
// nullopt when the file cannot be read or holds no token.
std::optional<std::string> readTokenFile(const std::string& path);
// The token from the environment: VDL_REMOTE_TOKEN, else the file named by
// VDL_REMOTE_TOKEN_FILE.
std::optional<std::string> tokenFromEnvironment();

// Compares in time that depends on the lengths only, not on where the
// texts first differ.
bool sameToken(std::string_view a, std::string_view b);

// `count` random bytes from the system's generator.
std::string randomBytes(size_t count);

}  // namespace vdl::remote
