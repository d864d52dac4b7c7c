// Runs the vdl executable as a child process and collects what it said,
// and small helpers over the files of a table that tests damage on purpose.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "datafile/data_header.h"
#include "temp_dir.h"

namespace vdl::test {

struct VdlRun {
    int status = -1;  // exit status; -1 for a crash or a run killed after the timeout
    std::string out, err;
};

// Runs vdl with `args` in `dir` (the working directory), with a timeout.
VdlRun runVdl(const TempDir& dir, const std::vector<std::string>& args, int timeoutSeconds = 60);

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);
std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Reads, changes and writes back the plain header of a data file without
// an owner string.
void patchHeader(const std::string& path, const std::function<void(datafile::DataHeader&)>& change);
datafile::DataHeader headerOf(const std::string& path);

// A sample schema with every field type, a unique key, a non-unique
// case-insensitive key and a memo.
std::string sampleSchema();

// A table of rows with an id, a name and a note: its schema (a unique key
// on the id, one with duplicates on the name, a memo) and the CSV of rows
// from..to-1, each row's name and note made from its id.
std::string rowsSchema();
std::string rowsCsv(int from, int to);

// Whether a run failed because the driver does not serve record writes or
// reads yet (error 80): tests that need them skip then.
bool notServed(const VdlRun& run);

// With VDL_IMPORT_SWEEP naming a log file, every table a tools test makes
// with `vdl create` is imported back (`vdl import`), made again from the
// printed schema, and compared with the first: one line a table goes to
// the log ("same", "differs" or "refused", and the table). Off otherwise.
// The whole data file of an empty table (header and descriptors) but for
// the header's change stamp and the checksum that covers it (bytes 75-84).
std::vector<uint8_t> structureBytes(const std::string& path);

// Called by runVdl after a `vdl create` with `args` that succeeded in `dir`.
void sweepImport(const TempDir& dir, const std::vector<std::string>& args);

}  // namespace vdl::test
