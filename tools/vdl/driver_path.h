// Where vdl finds the driver library.
#pragma once

#include <string>

namespace vdl::cli {

// The driver named by --driver or VDL_DRIVER, else the one beside the
// executable, else the one the build produced.
std::string driverPath(const std::string& requested);

}  // namespace vdl::cli
