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
    bool sole = false;  // no other open may write the file
    int64_t size = -1;  // a sole handle's file size, -1 until known
};


std::mutex g_mutex;
std::vector<Opened> g_handles;

Opened* soleOpen(int handle) {
    const size_t index = static_cast<size_t>(handle);
    if (handle < 0 || index >= g_handles.size() || !g_handles[index].sole) return nullptr;
    return &g_handles[index];
}

}  // namespace

void rememberAccess(int handle, uint8_t access, const std::string& path, bool sole) {
    if (handle < 0) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    const size_t index = static_cast<size_t>(handle);
    if (index >= g_handles.size()) g_handles.resize(index + 1);
    g_handles[index] = Opened{access, path, sole, -1};
}

bool knownSize(int handle, int64_t* size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const Opened* o = soleOpen(handle);
    if (o == nullptr || o->size < 0) return false;
    *size = o->size;
    return true;
}

void noteSize(int handle, int64_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Opened* o = soleOpen(handle)) o->size = size;
}

void noteWritten(int handle, uint64_t offset, size_t bytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Opened* o = soleOpen(handle);
    if (o == nullptr || o->size < 0 || bytes == 0) return;
    const uint64_t end = offset + bytes;
    if (end > static_cast<uint64_t>(o->size)) o->size = static_cast<int64_t>(end);
}

void forgetSize(int handle) { noteSize(handle, -1); }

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
