// The subcommands of vdl. Each adds itself to the application and, when it
// is the one chosen, stores its exit status in `status`: 0 success, 1 a
// failure (or damage found, for check), 2 a usage error.
#pragma once

#include <CLI/CLI.hpp>

namespace vdl::cli {

void addCreateCommand(CLI::App& app, int& status);
void addLoadCommand(CLI::App& app, int& status);
void addInfoCommand(CLI::App& app, int& status);
void addImportCommand(CLI::App& app, int& status);
void addOptionsCommand(CLI::App& app, int& status);
void addDumpCommand(CLI::App& app, int& status);
// get, find, put and delete
void addRecordCommands(CLI::App& app, int& status);
void addCheckCommand(CLI::App& app, int& status);
void addRecoverCommand(CLI::App& app, int& status);
void addExportCommand(CLI::App& app, int& status);
void addRebuildCommand(CLI::App& app, int& status);
void addPackCommand(CLI::App& app, int& status);
void addImportSqliteCommand(CLI::App& app, int& status);
// copy, rename, remove and empty
void addFileCommands(CLI::App& app, int& status);
void addDemoCommand(CLI::App& app, int& status);
// Present when the remote service is built.
void addServeCommand(CLI::App& app, int& status);

// Writes every record of a table in file order, as `vdl dump` does, in
// `format` (csv, json or jsonl) to the file `output`.
int dumpTable(const std::string& table, const std::string& format, const std::string& output, const std::string& owner,
              const std::string& driver);

// Runs a command body: the errors vdl reports (bad schema, bad input,
// unreadable table, failing driver call) are printed to stderr as
// "vdl <command>: ..." and give 1.
int guarded(const char* command, const std::function<int()>& body);

}  // namespace vdl::cli
