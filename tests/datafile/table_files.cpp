/*
 * Reads, changes and measures files directly through the standard library, without going through
 * the driver.
 */
#include "table_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace vdl::test {

bool exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<uint8_t> readFile(const std::string& path) {
    // A file that cannot be opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void patch(const std::string& path, size_t offset, std::initializer_list<uint8_t> bytes) {
    // Opening for both input and output keeps the remaining contents; output alone would empty the
    // file.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    for (uint8_t b : bytes) f.put(static_cast<char>(b));
}

void truncateTo(const std::string& path, size_t length) { std::filesystem::resize_file(path, length); }

// Does not descend: a subdirectory counts as one entry.
size_t leftoverCount(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

}  // namespace vdl::test
