// Separators and the parts of a path, the same on every system: a program or
// a stored file may name directories with "\" or "/", and both are taken as
// "/" here (nativePath). On Windows a drive ("C:") heads the path and stays with the
// directory part, so that the directory of "C:/x" is "C:/", not "C:" (which
// would be that drive's current directory).
#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform {

std::string nativePath(const std::string& path) {
    std::string native = path;
    for (char& c : native) {
        if (c == '\\') c = '/';
    }
    return native;
}

namespace detail {

namespace {

// Windows itself takes both separators, so a name that did not come through
// nativePath may hold either.
#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

size_t lastSeparator(const std::string& path) { return path.find_last_of(kSeparators); }

// Length of the drive part ("C:"), 0 when there is none or drives do not
// exist on this system.
size_t drivePart(const std::string& path) {
#ifdef _WIN32
    const bool letter = path.size() >= 2 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return letter && path[1] == ':' ? 2 : 0;
#else
    (void)path;
    return 0;
#endif
}

}  // namespace

std::string directoryOf(const std::string& path) {
    const size_t drive = drivePart(path);
    const size_t slash = lastSeparator(path);
    if (slash == std::string::npos || slash < drive) return drive != 0 ? path.substr(0, drive) : ".";
    if (slash == drive) return path.substr(0, drive + 1);
    return path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    const size_t slash = lastSeparator(path);
    const size_t drive = drivePart(path);
    if (slash == std::string::npos) return path.substr(drive);
    return path.substr(slash + 1);
}

}  // namespace detail

}  // namespace vdl::platform
