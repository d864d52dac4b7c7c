// Per-handle record of the access an open asked for and of the file it
// opened. Handles are small descriptor numbers, so a vector indexed by them
// is enough.
#include <mutex>
#include <vector>

#include "platform/internal.h"

namespace vdl::platform::detail {

namespace {

struct Opened {
    uint8_t access = 0;  // 0: not opened by us, else Access bits
    std::string path;
};

std::mutex g_mutex;
std::vector<Opened> g_handles;

}  // namespace

void rememberAccess(int handle, uint8_t access, const std::string& path) {
    if (handle < 0) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    const size_t index = static_cast<size_t>(handle);
    if (index >= g_handles.size()) g_handles.resize(index + 1);
    g_handles[index] = Opened{access, path};
}

void forgetAccess(int handle) {
    if (handle < 0) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    const size_t index = static_cast<size_t>(handle);
    if (index < g_handles.size()) g_handles[index] = Opened{};
}

bool allows(int handle, uint8_t access) {
    if (handle < 0) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    const size_t index = static_cast<size_t>(handle);
    if (index >= g_handles.size() || g_handles[index].access == 0) return true;
    return (g_handles[index].access & access) == access;
}

std::string pathOf(int handle) {
    if (handle < 0) return {};
    std::lock_guard<std::mutex> lock(g_mutex);
    const size_t index = static_cast<size_t>(handle);
    return index < g_handles.size() ? g_handles[index].path : std::string();
}

}  // namespace vdl::platform::detail
