/*
 * Picks the driver library from a fixed order of sources, and builds the version text by loading
 * the one picked. A path given by argument or environment is returned without a look at the disk,
 * so a wrong one surfaces as a load error and not as a silent switch to another driver.
 */
#include "driver_path.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/core.h>

#include "vdl/program.h"

namespace vdl::cli {

std::string driverPath(const std::string& requested) {
    if (!requested.empty()) return requested;
    // A variable that is set but empty counts as not set.
    if (const char* env = std::getenv("VDL_DRIVER"); env && *env) return env;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Beside the executable, then where an installed tree keeps the
        // libraries relative to it, so that a moved tree still finds its own.
        for (const char* relative : {"libv60vdlx.so", VDL_INSTALLED_DRIVER}) {
            auto candidate = (self.parent_path() / relative).lexically_normal();
            if (std::filesystem::exists(candidate, ec)) return candidate.string();
        }
    }
    return VDL_BUILT_DRIVER;
}

std::string versionText() {
    std::string text = fmt::format("vdl {}\n", VDL_VERSION);
    std::string path = driverPath("");
    std::string error;
    auto driver = Driver::load(path, &error);
    if (!driver) return text + fmt::format("driver  {} cannot be loaded: {}", path, error);
    const V21DrvReg* reg = driver->registration();
    // The name fields are arrays of fixed size; the bounded length keeps the read inside the array
    // even when no terminator fits.
    auto field = [](const char* f, size_t size) { return std::string(f, strnlen(f, size)); };
    return text + fmt::format("driver  {} ({})\nformat  {}", field(reg->driverName, sizeof reg->driverName), path,
                              field(reg->formatName, sizeof reg->formatName));
}

}  // namespace vdl::cli
