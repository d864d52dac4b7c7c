// Pieces shared between the runtime's own files; not part of any public
// interface.
#pragma once

#include <string>

#include "vdl/abi.h"

namespace vdl::runtime {

// Profile (profile.cpp): the file in use and one lookup.
std::string profilePath();
bool readProfile(const char* section, const char* key, std::string* value);

// Trace path set by vdl::SetTracePath (trace_file.cpp); empty when none.
std::string tracePathOverride(bool* isSet);

// Activation notices of the driver (program_binding.cpp).
void noteActivation(fileObject* file, uint32_t mode);
void noteDeactivation(fileObject* file);

// Runs the driver entry bound to `file` (program_binding.cpp); 80 when the
// file is not bound.
uintptr_t callBoundEntry(fileObject* file, uint32_t code, VdlSlot* args, bool* bound);

}  // namespace vdl::runtime
