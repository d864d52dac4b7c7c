// vdl: create, fill, inspect and check tables from the command line.
#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include "demo.h"

int main(int argc, char** argv) {
    CLI::App app{"vdl: work with tables of the Vandrel format"};
    app.set_version_flag("--version", std::string("vdl ") + VDL_VERSION);
    app.require_subcommand(1);

    vdl::cli::DemoOptions demo;
    auto* demoCmd = app.add_subcommand("demo", "load the driver and show what it offers");
    demoCmd->add_option("--driver", demo.driver, "path of the driver library");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (*demoCmd) return vdl::cli::runDemo(demo);
    return 2;
}
