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

#ifdef _WIN32
// The unwind tables of a module this library calls into or is called from
// (module_unwind.cpp): given to this library's unwinder, so that its
// exceptions pass through the module's frames; taken back before the
// module is unloaded. Counted: a module shared twice is taken back twice.
void shareUnwindTables(void* module);
void unshareUnwindTables(void* module);
#endif

}  // namespace vdl::runtime
