#include "temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace vdl::test {

TempDir::TempDir() {
    // A name nobody has taken: create_directory answers false for one that
    // exists, so two processes never share a directory.
    const auto base = std::filesystem::temp_directory_path();
    std::random_device entropy;
    std::mt19937_64 rng((static_cast<uint64_t>(entropy()) << 32) ^ entropy());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = base / ("vdl-test-" + std::to_string(rng() % 1000000000000ULL));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            // Forward slashes on every platform: the tests join names with "/".
            path_ = candidate.generic_string();
            return;
        }
        if (error) throw std::runtime_error("cannot create a temporary directory: " + error.message());
    }
    throw std::runtime_error("cannot find a free temporary directory name");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace vdl::test
