// Where vdl finds the driver library.
#pragma once

#include <string>

namespace vdl::cli {

// The driver named by --driver or VDL_DRIVER, else the one beside the
// executable, else the one in the library folder of the tree vdl is
// installed in (found relative to the executable), else the one the build
// produced.
std::string driverPath(const std::string& requested);

// What `vdl --version` prints: vdl's version, and the registration name,
// path and format of the driver vdl would load.
std::string versionText();

}  // namespace vdl::cli
