// The runtime's string stack. Statements push their string arguments and the
// driver pops them; the driver pushes string results and the program pops
// them. Every entry owns a copy of its text, so a string never depends on the
// memory it was pushed from. The stack belongs to the calling thread (each
// thread runs its own statements); temporaries handed out by Vdl$PopTemp are
// kept in one process-wide registry until Vdl$freestr, so that a temporary
// may be freed on any thread and a leak is visible in Vdl$LiveTemporaries.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vdl/runtime.h"

namespace {

// nullopt is the null string of Vdl$PushNull.
using Entry = std::optional<std::string>;

std::vector<Entry>& stack() {
    thread_local std::vector<Entry> s;
    return s;
}

struct Temporaries {
    std::mutex mutex;
    std::unordered_set<const char*> live;
};

Temporaries& temporaries() {
    static Temporaries t;
    return t;
}

Entry popEntry() {
    auto& s = stack();
    if (s.empty()) return std::nullopt;
    Entry e = std::move(s.back());
    s.pop_back();
    return e;
}

}  // namespace

extern "C" {

VDL_RT_API void Vdl$PushString(const char* address, uint32_t length) {
    if (address == nullptr) {
        stack().emplace_back(std::string());
        return;
    }
    stack().emplace_back(std::string(address, length));
}

VDL_RT_API void Vdl$PushCString(const char* text) {
    if (text == nullptr) {
        stack().emplace_back(std::nullopt);
        return;
    }
    stack().emplace_back(std::string(text));
}

VDL_RT_API void Vdl$PushNull(void) { stack().emplace_back(std::nullopt); }

VDL_RT_API void Vdl$StackHeap(void) {
    // Entries already own their text; nothing to detach.
}

VDL_RT_API void Vdl$PopTemp(const char** address, uint32_t* length) {
    Entry e = popEntry();
    if (!e) {
        if (address != nullptr) *address = nullptr;
        if (length != nullptr) *length = 0;
        return;
    }
    // One extra NUL so that a temporary may also be read as a C string.
    char* copy = static_cast<char*>(std::malloc(e->size() + 1));
    if (copy == nullptr) {
        if (address != nullptr) *address = nullptr;
        if (length != nullptr) *length = 0;
        return;
    }
    std::memcpy(copy, e->data(), e->size());
    copy[e->size()] = '\0';
    {
        auto& t = temporaries();
        std::lock_guard<std::mutex> g(t.mutex);
        t.live.insert(copy);
    }
    if (address != nullptr) *address = copy;
    if (length != nullptr) *length = static_cast<uint32_t>(e->size());
}

VDL_RT_API void Vdl$freestr(const char* address) {
    if (address == nullptr) return;
    auto& t = temporaries();
    {
        std::lock_guard<std::mutex> g(t.mutex);
        // Only what PopTemp handed out is freed; anything else (a second
        // free, a foreign pointer) is ignored rather than corrupting the heap.
        if (t.live.erase(address) == 0) return;
    }
    std::free(const_cast<char*>(address));
}

VDL_RT_API void Vdl$PopString(char* buffer, uint32_t size) {
    Entry e = popEntry();
    if (buffer == nullptr || size == 0) return;
    size_t n = e ? e->size() : 0;
    if (n > size) n = size;
    if (n > 0) std::memcpy(buffer, e->data(), n);
    std::memset(buffer + n, ' ', size - n);
}

VDL_RT_API void Vdl$PopCString(char* buffer, uint32_t size) {
    Entry e = popEntry();
    if (buffer == nullptr || size == 0) return;
    size_t n = e ? e->size() : 0;
    if (n > size - 1) n = size - 1;
    if (n > 0) std::memcpy(buffer, e->data(), n);
    buffer[n] = '\0';
}

VDL_RT_API uint32_t Vdl$StackDepth(void) { return static_cast<uint32_t>(stack().size()); }

VDL_RT_API uint32_t Vdl$LiveTemporaries(void) {
    auto& t = temporaries();
    std::lock_guard<std::mutex> g(t.mutex);
    return static_cast<uint32_t>(t.live.size());
}

}  // extern "C"
