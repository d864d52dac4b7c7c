// Loading libraries, the system's windows and appending files, by system.
// Kept apart so that no other file needs the system's headers (on Windows
// they define names, such as FILE_CREATE, that our own headers use).
#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include "platform/platform.h"

namespace vdl::platform {

#ifdef _WIN32

void* loadLibrary(const std::string& path, std::string* error) {
    HMODULE module = ::LoadLibraryA(path.c_str());
    if (module == nullptr && error != nullptr)
        *error = "cannot load " + path + " (system error " + std::to_string(::GetLastError()) + ")";
    return module;
}

void* librarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void unloadLibrary(void* library) { ::FreeLibrary(static_cast<HMODULE>(library)); }

void* activeSystemWindow() { return ::GetActiveWindow(); }

bool postToSystemWindow(void* window, uint32_t message, uintptr_t wParam, uintptr_t lParam) {
    if (window == nullptr || !::IsWindow(static_cast<HWND>(window))) return false;
    return ::PostMessageA(static_cast<HWND>(window), message, wParam, static_cast<LPARAM>(lParam)) != 0;
}

// Append access: the system puts each write at the end in one step, as
// O_APPEND does on POSIX.
int openForAppending(const std::string& path) {
    const HANDLE h = ::CreateFileA(nativePath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) ::CloseHandle(h);
    return fd;
}

#else

void* loadLibrary(const std::string& path, std::string* error) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr) *error = ::dlerror();
    return handle;
}

void* librarySymbol(void* library, const char* name) { return ::dlsym(library, name); }

void unloadLibrary(void* library) { ::dlclose(library); }

void* activeSystemWindow() { return nullptr; }

bool postToSystemWindow(void*, uint32_t, uintptr_t, uintptr_t) { return false; }

int openForAppending(const std::string& path) {
    return ::open(nativePath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

#endif

}  // namespace vdl::platform
