// Small file helpers for tests that look at or damage a table's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vdl::test {

bool exists(const std::string& path);
std::vector<uint8_t> readFile(const std::string& path);
void patch(const std::string& path, size_t offset, std::initializer_list<uint8_t> bytes);
void truncateTo(const std::string& path, size_t length);
// Entries in a directory (files of any name).
size_t leftoverCount(const std::string& dir);

}  // namespace vdl::test
