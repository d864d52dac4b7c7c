// Path names on POSIX: existence, case-insensitive lookup of a name in its
// directory, and the running executable's path.
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform {

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(nativePath(path).c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(nativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size(); ++i) {
        if (b[i] == '\0' || asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return b[i] == '\0';
}

}  // namespace

// Only the last component is looked up, and only ASCII letters fold. When
// several names match (possible on a case-sensitive file system), none is
// guessed at: the path is answered as it came.
std::string resolveCaseInsensitive(const std::string& path) {
    const std::string native = nativePath(path);
    struct stat st {};
    if (native.empty() || ::lstat(native.c_str(), &st) == 0) return path;
    const std::string name = detail::lastComponent(native);
    if (name.empty() || name == "." || name == "..") return path;
    const size_t slash = native.find_last_of('/');
    const std::string directory = detail::directoryOf(native);
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return path;
    std::string match;
    int matches = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (sameIgnoringCase(name, entry->d_name)) {
            match = entry->d_name;
            ++matches;
        }
    }
    ::closedir(dir);
    if (matches != 1) return path;
    return slash == std::string::npos ? match : native.substr(0, slash + 1) + match;
}

std::string executablePath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace vdl::platform
