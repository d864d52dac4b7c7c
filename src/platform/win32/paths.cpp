// Path names on Windows: existence, the case of names, the running
// executable's path (GetModuleFileNameA of the process's module) and full
// names (GetFullPathNameA).
#include <windows.h>

#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform {

bool fileExists(const std::string& path) {
    return ::GetFileAttributesA(nativePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isDirectory(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(nativePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The file system ignores the case of names itself.
std::string resolveCaseInsensitive(const std::string& path) { return path; }

std::string executablePath() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameA(::GetModuleHandleA(nullptr), buffer.data(),
                                             static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::string(buffer.data(), n);
        if (buffer.size() >= (1u << 16)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// The system's full name, in its own form ("C:\dir\name"): what a journal
// written here holds.
std::string fullPath(const std::string& path) {
    const std::string native = nativePath(path);
    if (native.empty()) return {};
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetFullPathNameA(native.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (n == 0) return {};
        if (n < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(n + 1);
    }
}

}  // namespace vdl::platform
