// With VDL_IMPORT_SWEEP naming a log file, every table a tools test makes
// with `vdl create` is imported back (`vdl import`), made again from the
// printed schema, and compared with the first: one line a table goes to
// the log ("same", "differs" or "refused", and the table). Off otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace vdl::test {

// The whole data file of an empty table (header and descriptors) but for
// the header's change stamp and the checksum that covers it (bytes 75-84).
std::vector<uint8_t> structureBytes(const std::string& path);

// Called by runVdl after a `vdl create` with `args` that succeeded in `dir`.
void sweepImport(const TempDir& dir, const std::vector<std::string>& args);

}  // namespace vdl::test
