// The files of a directory tree, kept in memory to put a scene back
// between runs of a crash or fault test.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace vdl::test {

class DirImage {
public:
    explicit DirImage(const std::string& root) : root_(root) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            files_[entry.path().string()] =
                std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
    }
    void restore() const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_))
            if (entry.is_regular_file() && !files_.count(entry.path().string())) std::filesystem::remove(entry.path());
        for (const auto& [path, bytes] : files_)
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::string root_;
    std::map<std::string, std::vector<char>> files_;
};

}  // namespace vdl::test
