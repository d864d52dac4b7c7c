// Writes held in memory until their undo is on disk.
//
// The transaction journal must have a before-image on disk before the
// write it undoes may reach the file. Flushing the log before every write
// costs a disk sync each; holding the writes of a file lets the journal
// write and flush its log once for many of them and only then let them go.
// While a handle is held, its writes and truncations are kept here in the
// order they came; reads and the size of that handle answer as if they had
// been made (the bytes beneath, patched with what is held), so the code
// above cannot tell. writeOut makes them, in order.
//
// Held calls never reach the file: they are not steps for the crash points
// or the power-loss recorder, and their faults come when they are written
// out. A handle that holds changes and is about to be closed, or to have a
// lock given back (another process may then read the file), asks its
// holder to write them out first.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform {

namespace {

struct HeldChange {
    bool cut = false;  // a truncation to `offset`; else a write at it
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
};

struct Held {
    std::vector<HeldChange> changes;
    int64_t beneath = -1;  // the file's own size, -1 until asked
    size_t bytes = 0;      // bytes the changes hold
};

struct HoldState {
    std::recursive_mutex mutex;
    std::unordered_map<int, Held> handles;
    void (*request)(int handle) = nullptr;
};

// How far back a write looks for an earlier one of the same range to take
// its place (a node or header written again and again).
constexpr size_t kCoalesceReach = 64;

HoldState& state() {
    static HoldState s;
    return s;
}

// Handles held in the process: reads of everything else skip the lookup.
std::atomic<int> heldCount{0};
// Calls of this thread made on behalf of this file go to the file itself.
thread_local int beneath = 0;

struct Beneath {
    Beneath() { ++beneath; }
    ~Beneath() { --beneath; }
    Beneath(const Beneath&) = delete;
    Beneath& operator=(const Beneath&) = delete;
};

bool bypass() { return heldCount.load(std::memory_order_relaxed) == 0 || beneath != 0; }

// The size the handle has with its held changes made.
bool logicalSize(int handle, Held& held, uint64_t* size, int* error) {
    if (held.beneath < 0) {
        Beneath b;
        held.beneath = fileSize(handle, error);
        if (held.beneath < 0) return false;
    }
    uint64_t s = static_cast<uint64_t>(held.beneath);
    for (const HeldChange& c : held.changes) {
        if (c.cut)
            s = c.offset;
        else if (c.offset + c.bytes.size() > s)
            s = c.offset + c.bytes.size();
    }
    *size = s;
    return true;
}

}  // namespace

namespace held {

void start(int handle) {
    if (handle < 0) return;
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.handles.emplace(handle, Held{}).second) heldCount.fetch_add(1);
}

bool started(int handle) {
    if (heldCount.load(std::memory_order_relaxed) == 0) return false;
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.handles.count(handle) != 0;
}

bool pending(int handle) {
    if (heldCount.load(std::memory_order_relaxed) == 0) return false;
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.handles.find(handle);
    return it != s.handles.end() && !it->second.changes.empty();
}

size_t pendingSize(int handle) {
    if (heldCount.load(std::memory_order_relaxed) == 0) return 0;
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.handles.find(handle);
    return it == s.handles.end() ? 0 : it->second.bytes + it->second.changes.size() * sizeof(HeldChange);
}

int writeOut(int handle) {
    HoldState& s = state();
    std::vector<HeldChange> changes;
    {
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        auto it = s.handles.find(handle);
        if (it == s.handles.end()) return 0;
        changes.swap(it->second.changes);
        it->second.beneath = -1;
        it->second.bytes = 0;
    }
    Beneath b;
    for (const HeldChange& c : changes) {
        if (c.cut) {
            if (int error = truncateFile(handle, c.offset)) return error;
            continue;
        }
        const IoResult r = writeAt(handle, c.bytes.data(), c.bytes.size(), c.offset);
        if (r.error != 0) return r.error;
        if (r.bytes != c.bytes.size()) return kEIO;
    }
    return 0;
}

int writeOutInOrder(int handle) {
    HoldState& s = state();
    std::vector<HeldChange> changes;
    {
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        auto it = s.handles.find(handle);
        if (it == s.handles.end()) return 0;
        for (const HeldChange& c : it->second.changes)
            if (c.cut) return writeOut(handle);
        changes.swap(it->second.changes);
        it->second.beneath = -1;
        it->second.bytes = 0;
    }
    // Runs of bytes by their first offset, never overlapping or touching:
    // each change, in the order it came, is laid over the runs it meets.
    std::map<uint64_t, std::vector<uint8_t>> runs;
    for (HeldChange& c : changes) {
        if (c.bytes.empty()) continue;
        uint64_t from = c.offset;
        uint64_t to = c.offset + c.bytes.size();
        auto first = runs.upper_bound(from);
        if (first != runs.begin() && std::prev(first)->first + std::prev(first)->second.size() >= from) --first;
        auto last = first;
        while (last != runs.end() && last->first <= to) ++last;
        if (first == last) {
            runs.emplace(from, std::move(c.bytes));
            continue;
        }
        from = std::min(from, first->first);
        const auto tail = std::prev(last);
        to = std::max(to, tail->first + tail->second.size());
        std::vector<uint8_t> merged(static_cast<size_t>(to - from));
        for (auto r = first; r != last; ++r)
            std::memcpy(merged.data() + (r->first - from), r->second.data(), r->second.size());
        std::memcpy(merged.data() + (c.offset - from), c.bytes.data(), c.bytes.size());
        runs.erase(first, last);
        runs.emplace(from, std::move(merged));
    }
    int error = 0;
    {
        Beneath b;
        for (const auto& [offset, bytes] : runs) {
            const IoResult r = writeAt(handle, bytes.data(), bytes.size(), offset);
            error = r.error != 0 ? r.error : r.bytes != bytes.size() ? kEIO : 0;
            if (error != 0) break;
        }
    }
    if (error == 0) return 0;
    // Nothing is lost: the runs stay held (those written too, which writing
    // again does not change), for another attempt.
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) return error;
    std::vector<HeldChange> kept;
    size_t bytes = 0;
    for (auto& [offset, run] : runs) {
        bytes += run.size();
        kept.push_back(HeldChange{false, offset, std::move(run)});
    }
    for (HeldChange& c : it->second.changes) {
        bytes += c.bytes.size();
        kept.push_back(std::move(c));
    }
    it->second.changes = std::move(kept);
    it->second.bytes = bytes;
    return error;
}

void drop(int handle) {
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.handles.find(handle);
    if (it != s.handles.end()) it->second = Held{};
}

void stop(int handle) {
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.handles.erase(handle) != 0) heldCount.fetch_sub(1);
}

IoResult readBeneath(int handle, void* buffer, size_t length, uint64_t offset) {
    Beneath b;
    return readAt(handle, buffer, length, offset);
}

int64_t sizeBeneath(int handle, int* error) {
    Beneath b;
    return fileSize(handle, error);
}

void setWriteOutRequest(void (*request)(int handle)) {
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.request = request;
}

}  // namespace held

namespace detail {

bool heldRead(int handle, void* buffer, size_t length, uint64_t offset, IoResult* result) {
    if (bypass()) return false;
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.handles.find(handle);
    if (it == s.handles.end() || it->second.changes.empty()) return false;
    const std::vector<HeldChange>& changes = it->second.changes;
    uint64_t size = 0;
    int error = 0;
    if (!logicalSize(handle, it->second, &size, &error)) {
        *result = IoResult{0, error};
        return true;
    }
    if (offset >= size || length == 0) {
        *result = IoResult{0, 0};
        return true;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, size - offset));
    auto* out = static_cast<uint8_t*>(buffer);
    IoResult below;
    {
        Beneath b;
        below = readAt(handle, out, n, offset);
    }
    if (below.error != 0) {
        *result = below;
        return true;
    }
    std::memset(out + below.bytes, 0, n - below.bytes);
    const uint64_t end = offset + n;
    for (const HeldChange& c : changes) {
        if (c.cut) {
            if (c.offset < end) {
                const uint64_t from = std::max(c.offset, offset);
                std::memset(out + (from - offset), 0, static_cast<size_t>(end - from));
            }
            continue;
        }
        const uint64_t from = std::max(c.offset, offset);
        const uint64_t to = std::min<uint64_t>(c.offset + c.bytes.size(), end);
        if (from < to)
            std::memcpy(out + (from - offset), c.bytes.data() + (from - c.offset), static_cast<size_t>(to - from));
    }
    *result = IoResult{n, 0};
    return true;
}

bool heldWrite(int handle, const void* buffer, size_t length, uint64_t offset, IoResult* result) {
    if (bypass()) return false;
    if (!allows(handle, kAccessWrite)) return false;  // refused by the write itself
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) return false;
    const auto* in = static_cast<const uint8_t*>(buffer);
    *result = IoResult{length, 0};
    // A write of a range written before, with nothing between that touches
    // it, takes the earlier one's place: the order of changes that do not
    // overlap does not matter.
    std::vector<HeldChange>& changes = it->second.changes;
    for (size_t i = changes.size(), steps = 0; i-- > 0 && steps < kCoalesceReach; ++steps) {
        HeldChange& c = changes[i];
        if (c.cut) break;
        if (c.offset == offset && c.bytes.size() == length) {
            if (length != 0) std::memcpy(c.bytes.data(), in, length);
            return true;
        }
        if (c.offset < offset + length && offset < c.offset + c.bytes.size()) break;
    }
    changes.push_back(HeldChange{false, offset, std::vector<uint8_t>(in, in + length)});
    it->second.bytes += length;
    return true;
}

bool heldSize(int handle, int64_t* size, int* error) {
    if (bypass()) return false;
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.handles.find(handle);
    if (it == s.handles.end() || it->second.changes.empty()) return false;
    uint64_t logical = 0;
    int e = 0;
    if (!logicalSize(handle, it->second, &logical, &e)) {
        if (error != nullptr) *error = e;
        *size = -1;
        return true;
    }
    if (error != nullptr) *error = 0;
    *size = static_cast<int64_t>(logical);
    return true;
}

bool heldTruncate(int handle, uint64_t length, int* result) {
    if (bypass()) return false;
    if (!allows(handle, kAccessWrite)) return false;
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) return false;
    it->second.changes.push_back(HeldChange{true, length, {}});
    *result = 0;
    return true;
}

bool heldFlush(int handle) {
    if (bypass()) return false;
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.handles.count(handle) != 0;
}

void beforeUnlock(int handle) {
    if (bypass()) return;
    void (*request)(int) = nullptr;
    {
        HoldState& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        auto it = s.handles.find(handle);
        if (it == s.handles.end() || it->second.changes.empty()) return;
        request = s.request;
    }
    if (request != nullptr) request(handle);
}

void beforeClose(int handle) {
    if (heldCount.load(std::memory_order_relaxed) == 0) return;
    beforeUnlock(handle);
    // A closed handle's number may be handed out again: nothing of it may
    // stay held.
    held::stop(handle);
}

}  // namespace detail

}  // namespace vdl::platform
