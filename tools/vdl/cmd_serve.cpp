// `vdl serve --root DIR [--listen HOST:PORT] [--token-file PATH]`: serves the
// tables under DIR to remote file objects over gRPC (see docs/remote.md).
// The server listens on loopback unless given another address; every client
// presents the token, which comes from --token-file or, without it, from
// VDL_REMOTE_TOKEN or the file VDL_REMOTE_TOKEN_FILE names. The token is
// never printed.
#include <cstdio>
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "remote/remote_common.h"
#include "serve/remote_server.h"

namespace vdl::cli {

namespace {

struct ServeCommand {
    serve::ServeOptions options;
    std::string tokenFile;
};

int runServe(ServeCommand& c) {
    std::optional<std::string> token =
        c.tokenFile.empty() ? remote::tokenFromEnvironment() : remote::readTokenFile(c.tokenFile);
    if (!token) {
        fmt::print(stderr, "vdl serve: no token: {}\n",
                   c.tokenFile.empty() ? "give --token-file, or set VDL_REMOTE_TOKEN or VDL_REMOTE_TOKEN_FILE"
                                       : c.tokenFile + " cannot be read or holds no token");
        return 2;
    }
    c.options.token = *token;
    return serve::runServer(c.options, [](const std::string& address) {
        // Tests and scripts read the port chosen for port 0 from this line.
        fmt::print("listening on {}\n", address);
        std::fflush(stdout);
    });
}

}  // namespace

void addServeCommand(CLI::App& app, int& status) {
    auto c = std::make_shared<ServeCommand>();
    auto* cmd = app.add_subcommand("serve", "serve the tables under a directory to remote programs");
    cmd->add_option("--root", c->options.root, "the directory whose tables are served")->required();
    cmd->add_option("--listen", c->options.listen,
                    "HOST:PORT to listen on (default 127.0.0.1:7000; port 0 picks a free one)");
    cmd->add_option("--token-file", c->tokenFile, "file whose first line is the token clients present");
    cmd->add_option("--idle-timeout", c->options.idleSeconds,
                    "seconds after which an unused session ends and its tables close (default 3600)");
    cmd->add_option("--driver", c->options.driver, "path of the driver library");
    cmd->callback([c, &status] { status = guarded("serve", [&] { return runServe(*c); }); });
}

}  // namespace vdl::cli
