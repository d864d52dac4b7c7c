// The name of this process's journal: beside the executable, or in the
// directory the profile names (section "VWV21", key "VDLTMP"), with the
// executable's name and the extension ".TR$".
#pragma once

#include <cstdint>
#include <string>

namespace vdl::journal {

// Answers 0 with the full name in *name, or 48 when no name can be formed
// whole: the executable's path is unknown, or the name is too long for the
// 79-byte name fields (it is never cut).
int32_t formJournalName(std::string* name);

// `name` with its extension (the part from the last dot of its last
// component) replaced by `extension` (with its dot).
std::string withExtension(const std::string& name, const std::string& extension);

}  // namespace vdl::journal
