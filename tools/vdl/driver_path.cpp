#include "driver_path.h"

#include <cstdlib>
#include <filesystem>

namespace vdl::cli {

std::string driverPath(const std::string& requested) {
    if (!requested.empty()) return requested;
    if (const char* env = std::getenv("VDL_DRIVER"); env && *env) return env;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        auto beside = self.parent_path() / "libv60vdlx.so";
        if (std::filesystem::exists(beside, ec)) return beside.string();
    }
    return VDL_BUILT_DRIVER;
}

}  // namespace vdl::cli
