// `vdl serve`: the tables of one directory served to remote file objects
// over gRPC. Each table a client connects gets a declaration of its own on
// the server, built from the table's stored structure, and every forwarded
// operation runs through the driver on that declaration, as a program's
// operation would; so two clients on one table meet as two processes do
// (record holds, file locks, the header lock).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vdl::cli::serve {

struct ServeOptions {
    std::string root;                  // the served directory
    std::string listen = "127.0.0.1:7000";
    std::string token;                 // what every client must present
    std::string driver;                // --driver, as for the other commands
    double idleSeconds = 3600;         // a session unused this long is ended
};

// Why a table name from a client is refused, or the data file it names.
struct Resolved {
    std::string dataFile;  // real path, under the root
    std::string refusal;   // empty when the name is accepted
};
// Resolves `name` under `realRoot` (a real path): refused are empty and
// absolute names, names with a ".." part or a NUL, and names whose real
// path (symbolic links followed) is not inside the root.
Resolved resolveUnderRoot(const std::string& realRoot, const std::string& name);

// Serves until SIGINT or SIGTERM; `listening` is told the address bound
// (with the port chosen when port 0 was asked for). Answers the exit status.
int runServer(const ServeOptions& options, const std::function<void(const std::string&)>& listening);

}  // namespace vdl::cli::serve
