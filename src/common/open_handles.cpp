/*
 * Keeps a process-wide list that pairs open file handles with the names they were opened under,
 * and keeps it in step with the platform calls that open and close them. openHandle checks the
 * name, opens the file and passes the result to registerHandle; closeHandle drops the entry and
 * then closes. Lookups walk the list from the front, so the newest match wins. One mutex guards
 * the list and is not held across the platform calls.
 */
#include "common/open_handles.h"

#include <cstring>
#include <list>
#include <mutex>

#include "platform/platform.h"

namespace vdl::datafile {

namespace {

struct Entry {
    int handle;
    char name[kRegistryNameSize];
};

// New entries go to the front. Guarded by its own mutex as well as by the
// driver's lock, so that it stays sound for callers outside an operation.
std::list<Entry>& entries() {
    static std::list<Entry> list;
    return list;
}
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

int openHandle(const std::string& name, uint32_t openFlags, uint32_t shareFlags, int* crtError, bool* tooLong) {
    if (tooLong) *tooLong = false;
    // Checked before the open, so that registerHandle cannot refuse the name later and leave an
    // open handle without an entry.
    if (name.size() >= kRegistryNameSize) {
        if (crtError) *crtError = 0;
        if (tooLong) *tooLong = true;
        return -1;
    }
    int err = 0;
    int h = platform::openShared(platform::resolveCaseInsensitive(name), openFlags, shareFlags, &err);
    if (h < 0) {
        if (crtError) *crtError = err;
        return -1;
    }
    registerHandle(h, name);
    return h;
}

bool registerHandle(int handle, const std::string& name) {
    if (name.size() >= kRegistryNameSize) return false;
    // Zeroes the whole name field: the copy below brings no terminator of its own.
    Entry e{};
    e.handle = handle;
    std::memcpy(e.name, name.data(), name.size());
    std::lock_guard<std::mutex> guard(registryMutex());
    entries().push_front(e);
    return true;
}

int closeHandle(int handle) {
    {
        // The entry goes before the handle is closed, because a closed handle's number can be
        // reused at once and a later removal would take out the new file's entry.
        std::lock_guard<std::mutex> guard(registryMutex());
        entries().remove_if([handle](const Entry& e) { return e.handle == handle; });
    }
    return platform::closeHandle(handle);
}

std::string registeredName(int handle) {
    std::lock_guard<std::mutex> guard(registryMutex());
    for (const Entry& e : entries())
        if (e.handle == handle) return e.name;
    return {};
}

int registeredHandle(const std::string& name) {
    std::lock_guard<std::mutex> guard(registryMutex());
    for (const Entry& e : entries())
        if (name == e.name) return e.handle;
    return -1;
}

std::vector<std::pair<int, std::string>> registeredEntries() {
    std::lock_guard<std::mutex> guard(registryMutex());
    std::vector<std::pair<int, std::string>> out;
    for (const Entry& e : entries()) out.emplace_back(e.handle, e.name);
    return out;
}

size_t registeredCount() {
    std::lock_guard<std::mutex> guard(registryMutex());
    return entries().size();
}

}  // namespace vdl::datafile
