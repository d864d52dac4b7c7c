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

#include "platform/held_pages.h"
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
    // Held by pages instead (startPaged, a page size that is not 0): the
    // newest bytes of every page written, and the end of the furthest write.
    detail::HeldPages pages;
    uint64_t end = 0;
    size_t page() const { return pages.pageSize(); }
    bool holds() const { return page() != 0 ? !pages.empty() : !changes.empty(); }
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

// Which handles below kNotedHandles are held, so that the calls on all
// the others (a table's data file while its key files are held) skip the
// lock and the look-up; handles from there on are always looked up.
constexpr int kNotedHandles = 4096;
std::atomic<uint64_t> heldBits[kNotedHandles / 64];

void noteHeld(int handle, bool held) {
    if (handle < 0 || handle >= kNotedHandles) return;
    const uint64_t bit = uint64_t{1} << (handle % 64);
    if (held)
        heldBits[handle / 64].fetch_or(bit, std::memory_order_relaxed);
    else
        heldBits[handle / 64].fetch_and(~bit, std::memory_order_relaxed);
}

bool bypass(int handle) {
    if (heldCount.load(std::memory_order_relaxed) == 0 || beneath != 0) return true;
    return handle >= 0 && handle < kNotedHandles &&
           (heldBits[handle / 64].load(std::memory_order_relaxed) & (uint64_t{1} << (handle % 64))) == 0;
}

// The size the handle has with its held changes made.
bool logicalSize(int handle, Held& held, uint64_t* size, int* error) {
    if (held.beneath < 0) {
        Beneath b;
        held.beneath = fileSize(handle, error);
        if (held.beneath < 0) return false;
    }
    uint64_t s = static_cast<uint64_t>(held.beneath);
    if (held.page() != 0) {
        *size = std::max(s, held.end);
        return true;
    }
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
    if (s.handles.emplace(handle, Held{}).second) {
        heldCount.fetch_add(1);
        noteHeld(handle, true);
    }
}

void startPaged(int handle, size_t pageSize) {
    if (handle < 0 || pageSize == 0) return;
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto [it, made] = s.handles.emplace(handle, Held{});
    if (made) {
        heldCount.fetch_add(1);
        noteHeld(handle, true);
        it->second.pages = detail::HeldPages(pageSize);
    }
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
    return it != s.handles.end() && it->second.holds();
}

size_t pendingSize(int handle) {
    if (heldCount.load(std::memory_order_relaxed) == 0) return 0;
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) return 0;
    if (it->second.page() != 0) return it->second.pages.count() * (it->second.page() + 8);
    return it->second.bytes + it->second.changes.size() * sizeof(HeldChange);
}

int writeOut(int handle) {
    HoldState& s = state();
    std::vector<HeldChange> changes;
    {
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        auto it = s.handles.find(handle);
        if (it == s.handles.end()) return 0;
        if (it->second.page() != 0) return writeOutInOrder(handle);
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

// Pages in order, neighbours in one write, none past the held end.
int writePages(int handle, Held& held) {
    uint64_t size = 0;
    int error = 0;
    if (!logicalSize(handle, held, &size, &error)) return error;
    const std::vector<uint64_t> order = held.pages.offsetsInOrder();
    Beneath b;
    std::vector<uint8_t> run;
    uint64_t runAt = 0;
    for (auto page = order.begin(); page != order.end();) {
        const uint64_t at = *page;
        runAt = at;
        run.clear();
        uint64_t next = at;
        while (page != order.end() && *page == next && next < size) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(held.page(), size - next));
            const uint8_t* bytes = held.pages.find(next);
            run.insert(run.end(), bytes, bytes + n);
            next += held.page();
            ++page;
        }
        if (run.empty()) {
            ++page;  // wholly past the end (cut off): nothing to write
            continue;
        }
        const IoResult r = writeAt(handle, run.data(), run.size(), runAt);
        if (r.error != 0) return r.error;
        if (r.bytes != run.size()) return kEIO;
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
        if (it->second.page() != 0) {
            // On a failure everything stays held for another attempt.
            if (int error = writePages(handle, it->second)) return error;
            it->second.pages.clear();
            it->second.end = 0;
            it->second.beneath = -1;
            return 0;
        }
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
    if (it == s.handles.end()) return;
    const size_t page = it->second.page();
    it->second = Held{};
    it->second.pages = detail::HeldPages(page);
}

void stop(int handle) {
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.handles.erase(handle) != 0) {
        noteHeld(handle, false);
        heldCount.fetch_sub(1);
    }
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

namespace {

// The page of `at` as held, made from the file's bytes when first written
// (unless the write covers it whole: `whole`).
uint8_t* pageOf(int handle, Held& held, uint64_t at, bool make, int* error, bool whole = false) {
    if (uint8_t* found = held.pages.find(at)) return found;
    if (!make) return nullptr;
    std::vector<uint8_t> bytes(held.page(), 0);
    if (!whole) {
        Beneath b;
        const IoResult r = readAt(handle, bytes.data(), bytes.size(), at);
        if (r.error != 0) {
            *error = r.error;
            return nullptr;
        }
    }
    uint8_t* page = held.pages.add(at);
    if (!whole) std::memcpy(page, bytes.data(), held.page());
    return page;
}

bool pagedWrite(int handle, Held& held, const void* buffer, size_t length, uint64_t offset, IoResult* result) {
    uint64_t size = 0;
    int error = 0;
    if (!logicalSize(handle, held, &size, &error)) {
        *result = IoResult{0, error};
        return true;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    const uint64_t end = offset + length;
    for (uint64_t at = offset / held.page() * held.page(); at < end; at += held.page()) {
        const bool whole = offset <= at && at + held.page() <= end;
        uint8_t* page = pageOf(handle, held, at, true, &error, whole);
        if (page == nullptr) {
            *result = IoResult{0, error};
            return true;
        }
        // Bytes between the old end and this write read as zeros.
        if (at + held.page() > size && size > at) std::memset(page + (size - at), 0, static_cast<size_t>(at + held.page() - size));
        if (size <= at) std::memset(page, 0, held.page());
        const uint64_t from = std::max(at, offset);
        const uint64_t to = std::min(at + held.page(), end);
        std::memcpy(page + (from - at), in + (from - offset), static_cast<size_t>(to - from));
    }
    held.end = std::max(held.end, end);
    *result = IoResult{length, 0};
    return true;
}

// Reads the n bytes at `offset` from the file beneath the hold, what lies
// past its end as zeros (the held changes may have made the file longer).
// False with *result set when the read fails.
bool readFilled(int handle, uint8_t* out, size_t n, uint64_t offset, IoResult* result) {
    const IoResult below = held::readBeneath(handle, out, n, offset);
    if (below.error != 0) {
        *result = below;
        return false;
    }
    std::memset(out + below.bytes, 0, n - below.bytes);
    return true;
}

bool pagedRead(int handle, Held& held, void* buffer, size_t length, uint64_t offset, IoResult* result) {
    uint64_t size = 0;
    int error = 0;
    if (!logicalSize(handle, held, &size, &error)) {
        *result = IoResult{0, error};
        return true;
    }
    if (offset >= size || length == 0) {
        *result = IoResult{0, 0};
        return true;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, size - offset));
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t end = offset + n;
    const uint64_t first = offset / held.page() * held.page();
    // Beneath only where no page is held (a read mostly meets one page).
    const bool onePage = first + held.page() >= end;
    if (const uint8_t* only = onePage ? pageOf(handle, held, first, false, &error) : nullptr) {
        std::memcpy(out, only + (offset - first), n);
        *result = IoResult{n, 0};
        return true;
    }
    bool allHeld = !onePage;
    for (uint64_t at = first; at < end && allHeld; at += held.page()) allHeld = held.pages.find(at) != nullptr;
    if (!allHeld && !readFilled(handle, out, n, offset, result)) return true;
    for (uint64_t at = first; at < end; at += held.page()) {
        const uint8_t* page = pageOf(handle, held, at, false, &error);
        if (page == nullptr) continue;
        const uint64_t from = std::max(at, offset);
        const uint64_t to = std::min(at + held.page(), end);
        std::memcpy(out + (from - offset), page + (from - at), static_cast<size_t>(to - from));
    }
    *result = IoResult{n, 0};
    return true;
}

}  // namespace

bool heldRead(int handle, void* buffer, size_t length, uint64_t offset, IoResult* result) {
    if (bypass(handle)) return false;
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.handles.find(handle);
    if (it == s.handles.end() || !it->second.holds()) return false;
    if (it->second.page() != 0) return pagedRead(handle, it->second, buffer, length, offset, result);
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
    if (!readFilled(handle, out, n, offset, result)) return true;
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
    if (bypass(handle)) return false;
    if (!allows(handle, kAccessWrite)) return false;  // refused by the write itself
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) return false;
    if (it->second.page() != 0) return pagedWrite(handle, it->second, buffer, length, offset, result);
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
    if (bypass(handle)) return false;
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.handles.find(handle);
    if (it == s.handles.end() || !it->second.holds()) return false;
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
    if (bypass(handle)) return false;
    if (!allows(handle, kAccessWrite)) return false;
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) return false;
    if (it->second.page() != 0) {
        // The file itself is cut; held bytes past the cut go with it.
        Held& held = it->second;
        held.pages.cutTo(length);
        held.end = std::min(held.end, length);
        held.beneath = -1;
        return false;
    }
    it->second.changes.push_back(HeldChange{true, length, {}});
    *result = 0;
    return true;
}

bool heldFlush(int handle) {
    if (bypass(handle)) return false;
    HoldState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.handles.count(handle) != 0;
}

void beforeUnlock(int handle) {
    if (bypass(handle)) return;
    void (*request)(int) = nullptr;
    {
        HoldState& s = state();
        std::lock_guard<std::recursive_mutex> lock(s.mutex);
        auto it = s.handles.find(handle);
        if (it == s.handles.end() || !it->second.holds()) return;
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
