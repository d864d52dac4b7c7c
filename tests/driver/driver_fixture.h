// Loads the built driver once per test program and declares files for it.
#pragma once

#include <memory>

#include "vdl/program.h"

namespace vdl::test {

// The driver library, loaded through the stand-in as a host would load it.
Driver& driver();

// A declaration bound to the driver.
std::unique_ptr<Declaration> declare(const FileDecl& fileDecl);

// A small table: a few fields of different types, two keys and a memo.
FileDecl sampleDecl(const std::string& name);

}  // namespace vdl::test
