// File names: completing a name with a default extension, telling a
// directory, and copying or renaming a file. Both "/" and "\" separate
// directories in names (names written on other systems use "\").
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Position of the last directory separator, or npos.
size_t lastSeparator(const std::string& name) { return name.find_last_of("/\\"); }

// Position of the extension's dot in the last path component, or npos.
size_t extensionDot(const std::string& name) {
    const size_t sep = lastSeparator(name);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return std::string::npos;
    if (sep != std::string::npos && dot < sep) return std::string::npos;
    return dot;
}

// C library error numbers below 19 pass; anything else is an access error.
int32_t fileError(int error) { return (error > 0 && error < 19) ? error : vdl::VDL_E_ACCESS; }

}  // namespace

extern "C" {

VDL_RT_API int32_t _drv_ChkName(const char* name, const char* extension, int32_t flag, char* out, uint32_t outSize) {
    if (out != nullptr && outSize > 0) out[0] = '\0';
    if (name == nullptr || out == nullptr || outSize == 0) return vdl::VDL_E_NO_NAME;
    // Names from fixed-width declarations arrive padded with blanks.
    const char* begin = name;
    while (isBlank(*begin)) ++begin;
    std::string result(begin);
    while (!result.empty() && isBlank(result.back())) result.pop_back();
    if (result.empty()) return vdl::VDL_E_NO_NAME;
    std::string ext = extension != nullptr ? extension : "";
    if (!ext.empty() && ext[0] != '.') ext.insert(ext.begin(), '.');
    const size_t dot = extensionDot(result);
    if (flag == 0) {
        if (dot == std::string::npos) result += ext;
    } else {
        if (dot != std::string::npos) result.erase(dot);
        result += ext;
    }
    if (result.size() >= outSize) return vdl::VDL_E_NO_NAME;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}

VDL_RT_API int32_t _drv_PathIsDirectory(const char* path) {
    if (path == nullptr || *path == '\0') return 0;
    return vdl::platform::isDirectory(path) ? 1 : 0;
}

VDL_RT_API int32_t _drv_CopyOrRenameFile(const char* source, const char* target, int32_t rename) {
    if (source == nullptr || target == nullptr || *source == '\0' || *target == '\0') return vdl::platform::kENOENT;
    std::string from = source;
    std::string to = target;
    if (vdl::platform::isDirectory(to)) {
        const size_t sep = lastSeparator(from);
        const std::string base = sep == std::string::npos ? from : from.substr(sep + 1);
        if (!to.empty() && to.back() != '/' && to.back() != '\\') to += '/';
        to += base;
    }
    if (rename != 0) {
        // The platform's rename never replaces a file that is already there
        // (that file would be lost without a word): it answers 13.
        const int error = vdl::platform::renameFile(from, to);
        return error == 0 ? 0 : fileError(error);
    }
    const int error = vdl::platform::copyFile(from, to);
    return error == 0 ? 0 : fileError(error);
}

}  // extern "C"
