// Temporary files: the suffix is checked, and the directory of the file
// they belong to found, the same on every system; temp_file.cpp of each
// system creates the file.
#include <cerrno>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/system_io.h"

namespace vdl::platform {

int createTemporary(const std::string& nearPath, const std::string& suffix, std::string* createdPath, int* error) {
    // The suffix ends a name: it names no other directory.
    if (suffix.find_first_of("/\\") != std::string::npos || suffix.find('\0') != std::string::npos) {
        const int failure = detail::noteFailure("temporary", EINVAL, nearPath);
        if (error != nullptr) *error = failure;
        return -1;
    }
    return detail::systemCreateTemporary(detail::directoryOf(nativePath(nearPath)), suffix, createdPath, error);
}

}  // namespace vdl::platform
