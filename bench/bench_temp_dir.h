// A fresh directory for one benchmark's files, removed with everything in it.
#pragma once

#include <string>

namespace vdl::bench {

class TempDir {
public:
    TempDir();  // under $TMPDIR (or /tmp), created with mkdtemp
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace vdl::bench
