// Per-handle record of the access an open asked for. Handles are small
// descriptor numbers, so a vector indexed by them is enough.
#include <mutex>
#include <vector>

#include "platform/internal.h"

namespace vdl::platform::detail {

namespace {

std::mutex g_mutex;
std::vector<uint8_t> g_access;  // 0: not opened by us, else Access bits

}  // namespace

void rememberAccess(int handle, uint8_t access) {
    if (handle < 0) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    const size_t index = static_cast<size_t>(handle);
    if (index >= g_access.size()) g_access.resize(index + 1, 0);
    g_access[index] = access;
}

void forgetAccess(int handle) {
    if (handle < 0) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    const size_t index = static_cast<size_t>(handle);
    if (index < g_access.size()) g_access[index] = 0;
}

bool allows(int handle, uint8_t access) {
    if (handle < 0) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    const size_t index = static_cast<size_t>(handle);
    if (index >= g_access.size() || g_access[index] == 0) return true;
    return (g_access[index] & access) == access;
}

}  // namespace vdl::platform::detail
