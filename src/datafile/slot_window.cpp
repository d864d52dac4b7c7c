#include "datafile/slot_window.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "datafile/data_header.h"
#include "datafile/slot_math.h"
#include "platform/platform.h"

namespace vdl::datafile::records {

namespace {

// Bytes read at once once a run of reads is sequential. A read at a place
// unrelated to the previous one reads one page through the page cache (or
// just its slot when the cache is off or the slot crosses a page); the next
// slot in either direction starts the large reads.
constexpr size_t kWindowBytes = 128 * 1024;

// The page cache of scattered reads: direct-mapped lines of aligned pages,
// at most kCacheLines of them per file (128 MiB: the data file of a million
// 64-byte records fits), allocated on first use and made resident only as
// lines are filled: a small file costs the pages it has and 16 bytes of
// bookkeeping per line.
constexpr size_t kPageBytes = 4096;
constexpr size_t kCacheLines = 32768;
bool pageCacheEnabled = true;
size_t newCacheLines = kCacheLines;

struct PageCache {
    // What one line holds, together, so that a look-up reads one place
    // before the page itself.
    struct Line {
        uint64_t tag = 0;     // page number + 1 held by the line, 0 for none
        uint32_t stamp = 0;   // generation the line was filled in
        uint32_t size = 0;    // bytes of the line that hold file data
    };
    size_t lines = 0;
    std::unique_ptr<uint8_t[]> pages;  // lines * kPageBytes
    std::vector<Line> meta;
    uint32_t generation = 1;           // lines of an older generation hold nothing

    void forget() {
        if (++generation != 0) return;
        // The stamps wrapped round: every line is emptied for real.
        for (Line& l : meta) l.tag = 0;
        generation = 1;
    }
    // The page's bytes when the cache holds them, else null; nothing read.
    const uint8_t* held(uint64_t number, size_t* size) const {
        if (!pages) return nullptr;
        const size_t line = static_cast<size_t>(number % lines);
        const Line& l = meta[line];
        if (l.tag != number + 1 || l.stamp != generation) return nullptr;
        *size = l.size;
        return pages.get() + line * kPageBytes;
    }
    // The page's bytes, read now if the cache does not hold them; null
    // when the read fails. *size receives the bytes that hold file data.
    const uint8_t* page(int handle, uint64_t number, size_t* size) {
        if (!pages) {
            lines = newCacheLines;
            pages.reset(new uint8_t[lines * kPageBytes]);
            meta.assign(lines, Line{});
        }
        if (const uint8_t* bytes = held(number, size)) return bytes;
        const size_t line = static_cast<size_t>(number % lines);
        uint8_t* bytes = pages.get() + line * kPageBytes;
        Line& l = meta[line];
        l.tag = 0;
        const platform::IoResult r = platform::readAt(handle, bytes, kPageBytes, number * kPageBytes);
        if (r.error != 0) return nullptr;
        l.tag = number + 1;
        l.stamp = generation;
        l.size = static_cast<uint32_t>(r.bytes);
        *size = l.size;
        return bytes;
    }
};

struct Window {
    int handle = -1;
    uint64_t start = 0;          // file offset of bytes[0]
    size_t filled = 0;           // bytes of `bytes` that hold file data
    uint64_t lastStart = 0;      // the slot served last: [lastStart, lastEnd)
    uint64_t lastEnd = 0;
    std::vector<uint8_t> bytes;
    PageCache cache;
    int cacheHandle = -1;        // the handle the cache's pages were read from

    bool holds(uint64_t offset, size_t length) const {
        return filled != 0 && offset >= start && offset + length <= start + filled;
    }
};

// Callers hold the driver's global lock, so one table serves all threads.
std::unordered_map<const Drv_FCB*, Window>& windows() {
    static std::unordered_map<const Drv_FCB*, Window> table;
    return table;
}

// The last file looked up: a scan asks for the same file again and again.
const Drv_FCB* lastFile = nullptr;
Window* lastWindow = nullptr;

Window& windowOf(const Drv_FCB* fcb) {
    if (fcb == lastFile) return *lastWindow;
    Window& w = windows()[fcb];
    lastFile = fcb;
    lastWindow = &w;
    return w;
}

bool fill(Window& w, int handle, uint64_t start, size_t length) {
    if (w.bytes.size() < length) w.bytes.resize(length);
    w.handle = handle;
    w.start = start;
    w.filled = 0;
    const platform::IoResult r = platform::readAt(handle, w.bytes.data(), length, start);
    if (r.error != 0) return false;
    w.filled = r.bytes;
    return true;
}

}  // namespace

const uint8_t* windowedSlot(Drv_FCB* fcb, uint64_t offset, size_t length, uint64_t firstSlot, bool backward) {
    Window& w = windowOf(fcb);
    if (w.handle != fcb->dataHandle) w.filled = 0;
    if (!w.holds(offset, length)) {
        const bool nextForward = w.lastEnd != 0 && offset == w.lastEnd;
        const bool nextBackward = w.lastEnd != 0 && offset + length == w.lastStart;
        const bool sequential = nextForward || nextBackward;
        if (!sequential && pageCacheEnabled) {
            // A scattered read: served from the page cache when the slot
            // lies within one page.
            const uint64_t number = offset / kPageBytes;
            if ((offset + length - 1) / kPageBytes == number && offset >= firstSlot) {
                if (w.cacheHandle != fcb->dataHandle) {
                    w.cache.forget();
                    w.cacheHandle = fcb->dataHandle;
                }
                size_t size = 0;
                const uint8_t* page = w.cache.page(fcb->dataHandle, number, &size);
                const size_t within = static_cast<size_t>(offset - number * kPageBytes);
                if (page == nullptr || within + length > size) {
                    w.lastStart = w.lastEnd = 0;
                    return nullptr;
                }
                w.lastStart = offset;
                w.lastEnd = offset + length;
                return page + within;
            }
        }
        uint64_t start = offset;
        size_t size = length;
        if (sequential && length < kWindowBytes) {
            size = kWindowBytes;
            if (backward || nextBackward) {
                const uint64_t end = offset + length;
                start = end < kWindowBytes || end - kWindowBytes < firstSlot ? firstSlot : end - kWindowBytes;
                if (start > offset) start = offset;
                size = static_cast<size_t>(end - start);
            }
        }
        if (!fill(w, fcb->dataHandle, start, size) || !w.holds(offset, length)) {
            w.filled = 0;
            w.lastStart = w.lastEnd = 0;
            return nullptr;
        }
    }
    w.lastStart = offset;
    w.lastEnd = offset + length;
    return w.bytes.data() + (offset - w.start);
}

void prefetchRecord(const Drv_FCB* fcb, uint32_t n) {
    // Only the file read last: its window is at hand without a look-up.
    if (fcb != lastFile || (fcb->fileFlags & VDL_FF_SHARED)) return;
    const std::optional<int32_t> at = recordPosition(header_field::dataOffset(fcb->headerCopy),
                                                     header_field::slotLength(fcb->headerCopy), n);
    if (!at) return;
    const uint64_t offset = static_cast<uint64_t>(*at);
    const Window& w = *lastWindow;
    if (w.holds(offset, 1)) {
        __builtin_prefetch(w.bytes.data() + (offset - w.start));
        return;
    }
    if (!pageCacheEnabled || w.cacheHandle != fcb->dataHandle) return;
    size_t size = 0;
    if (const uint8_t* page = w.cache.held(offset / kPageBytes, &size)) __builtin_prefetch(page + offset % kPageBytes);
}

void staleSlotWindow(const Drv_FCB* fcb) {
    Window* w = nullptr;
    if (fcb == lastFile) {
        w = lastWindow;
    } else {
        auto it = windows().find(fcb);
        if (it == windows().end()) return;
        w = &it->second;
    }
    // The next read starts a new run: a read-change loop reads one slot at
    // a time, as it would without the window.
    w->filled = 0;
    w->lastStart = w->lastEnd = 0;
    w->cache.forget();
}

bool setPageCache(bool enabled, size_t lines) {
    const bool previous = pageCacheEnabled;
    pageCacheEnabled = enabled;
    newCacheLines = lines != 0 ? lines : kCacheLines;
    return previous;
}

void dropSlotWindow(const Drv_FCB* fcb) {
    if (fcb == lastFile) {
        lastFile = nullptr;
        lastWindow = nullptr;
    }
    windows().erase(fcb);
}

}  // namespace vdl::datafile::records
