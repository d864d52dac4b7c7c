// vdl: create, fill, inspect and check tables from the command line.
#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include "commands.h"
#include "driver_path.h"
#include "input_rows.h"
#include "schema.h"
#include "table_files.h"
#include "table_session.h"
#include "vdl/error.h"

namespace vdl::cli {

int guarded(const char* command, const std::function<int()>& body) {
    try {
        return body();
    } catch (const SchemaError& e) {
        fmt::print(stderr, "vdl {}: bad schema: {}\n", command, e.what());
    } catch (const std::exception& e) {
        fmt::print(stderr, "vdl {}: {}\n", command, e.what());
    }
    return 1;
}

}  // namespace vdl::cli

int main(int argc, char** argv) {
    // Named, so that help says "vdl" whatever path started it.
    CLI::App app{"vdl: create, fill, inspect and check tables of the Vandrel format", "vdl"};
    app.footer("The driver is looked for beside vdl, then where an installed tree keeps it; the environment variable "
               "VDL_DRIVER, or --driver where a command has it, names another.");
    app.set_version_flag("--version", vdl::cli::versionText);
    app.require_subcommand(1);

    int status = 2;
    vdl::cli::addCreateCommand(app, status);
    vdl::cli::addLoadCommand(app, status);
    vdl::cli::addInfoCommand(app, status);
    vdl::cli::addImportCommand(app, status);
    vdl::cli::addOptionsCommand(app, status);
    vdl::cli::addDumpCommand(app, status);
    vdl::cli::addRecordCommands(app, status);
    vdl::cli::addCheckCommand(app, status);
    vdl::cli::addRecoverCommand(app, status);
    vdl::cli::addExportCommand(app, status);
    vdl::cli::addRebuildCommand(app, status);
    vdl::cli::addPackCommand(app, status);
    vdl::cli::addImportSqliteCommand(app, status);
    vdl::cli::addFileCommands(app, status);
    vdl::cli::addDemoCommand(app, status);
#ifdef VDL_HAVE_SERVE
    vdl::cli::addServeCommand(app, status);
#endif

    // A data file does not record whether its text is in the OEM set, so
    // every command that makes a table or reads, writes or checks its
    // records is told with --oem; those that only handle its files are not.
    for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        const std::string& name = sub->get_name();
        const bool makes = name == "create" || name == "import-sqlite";
        const bool filesOnly = name == "copy" || name == "rename" || name == "remove" || name == "empty";
        if (filesOnly || (!makes && sub->get_option_no_throw("--owner") == nullptr)) continue;
        sub->add_flag_callback(
            "--oem", [] { vdl::cli::setOemText(true); },
            "the table keeps its text in code page 437 (the OEM set), as its programs declare it; the data file "
            "does not record this, so the commands that make, read, write or rebuild its records need --oem");
    }

    // A first word that names no command is named back, with the commands
    // there are, rather than answered with a request for one.
    if (argc > 1 && argv[1][0] != '-') {
        std::string names;
        bool known = false;
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
            known = known || sub->check_name(argv[1]);
            names += (names.empty() ? "" : ", ") + sub->get_name();
        }
        if (!known) {
            fmt::print(stderr, "vdl: unknown command {}; the commands are {}\n", vdl::cli::quotedText(argv[1]), names);
            return 2;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Words left over are named, with the command they were given to,
        // before whatever else the parse found missing.
        const bool help = dynamic_cast<const CLI::CallForHelp*>(&e) || dynamic_cast<const CLI::CallForAllHelp*>(&e) ||
                          dynamic_cast<const CLI::CallForVersion*>(&e);
        if (!help) {
            for (const CLI::App* sub : app.get_subcommands()) {
                std::string extra;
                for (const std::string& word : sub->remaining()) extra += (extra.empty() ? "" : ", ") + vdl::cli::quotedText(word);
                if (extra.empty()) continue;
                fmt::print(stderr, "vdl {}: not understood: {} (see vdl {} --help)\n", sub->get_name(), extra, sub->get_name());
                return 2;
            }
            std::string extra;
            for (const std::string& word : app.remaining()) extra += (extra.empty() ? "" : ", ") + vdl::cli::quotedText(word);
            if (!extra.empty()) {
                fmt::print(stderr, "vdl: not understood: {} (see vdl --help)\n", extra);
                return 2;
            }
        }
        return app.exit(e) == 0 ? 0 : 2;
    }
    return status;
}
