#include "datafile/slot_window.h"

#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace vdl::datafile::records {

namespace {

// Bytes read at once once a run of reads is sequential. A read at a place
// unrelated to the previous one reads just its slot, as a keyed access
// wants; the next slot in either direction starts the large reads.
constexpr size_t kWindowBytes = 128 * 1024;

struct Window {
    int handle = -1;
    uint64_t start = 0;          // file offset of bytes[0]
    size_t filled = 0;           // bytes of `bytes` that hold file data
    uint64_t lastStart = 0;      // the slot served last: [lastStart, lastEnd)
    uint64_t lastEnd = 0;
    std::vector<uint8_t> bytes;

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
        uint64_t start = offset;
        size_t size = length;
        if ((nextForward || nextBackward) && length < kWindowBytes) {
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
}

void dropSlotWindow(const Drv_FCB* fcb) {
    if (fcb == lastFile) {
        lastFile = nullptr;
        lastWindow = nullptr;
    }
    windows().erase(fcb);
}

}  // namespace vdl::datafile::records
