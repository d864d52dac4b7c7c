// Reading and writing whole small files in tests, outside the layer under
// test.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace vdl::test {

inline void writeContent(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string readContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vdl::test
