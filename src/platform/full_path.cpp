// Full names of files: what the journal writes into its fixed name fields
// must name the file from anywhere, whatever the current directory of the
// process that reads it later.
#include <cerrno>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace vdl::platform {

std::string fullPath(const std::string& path) {
    const std::string native = nativePath(path);
    if (native.empty()) return {};
    std::string whole;
    if (native[0] == '/') {
        whole = native;
    } else {
        std::vector<char> buffer(256);
        for (;;) {
            if (::getcwd(buffer.data(), buffer.size()) != nullptr) break;
            if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
            buffer.resize(buffer.size() * 2);
        }
        whole = std::string(buffer.data()) + "/" + native;
    }
    // "." and empty components go; ".." stays, since a symbolic link before
    // it would make dropping it name another file.
    std::string out;
    size_t at = 0;
    while (at <= whole.size()) {
        size_t slash = whole.find('/', at);
        if (slash == std::string::npos) slash = whole.size();
        const std::string part = whole.substr(at, slash - at);
        if (!part.empty() && part != ".") out += "/" + part;
        at = slash + 1;
    }
    return out.empty() ? "/" : out;
}

}  // namespace vdl::platform
