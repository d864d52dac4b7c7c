#include "journal/operation_undo.h"

#include <algorithm>

#include "common/file_error.h"
#include "journal/transaction_state.h"
#include "platform/platform.h"

namespace vdl::journal::undo {

namespace {

// Bytes a write overwrote, kept in `bytes` from `at` on.
struct Image {
    int handle;
    uint64_t offset;
    size_t at;
    size_t length;
};

// A file's size before the operation first wrote to it.
struct Start {
    int handle;
    uint64_t size;
};

// Memory kept between operations once the images are gone.
constexpr size_t kKeptCapacity = 64u << 10;

struct State {
    int depth = 0;
    std::vector<Image> images;
    std::vector<uint8_t> bytes;
    std::vector<Start> starts;
    // What lies below these marks belongs to an earlier operation whose
    // images could not be put back; the running one owns the rest.
    size_t imageMark = 0;
    size_t startMark = 0;
    int32_t unrestoredError = 0;
    int32_t writeError = 0;  // the first write of the running operation that failed
};

State& state() {
    static State s;
    return s;
}

void release(State& s) {
    s.images.clear();
    s.starts.clear();
    s.bytes.clear();
    if (s.bytes.capacity() > kKeptCapacity) s.bytes.shrink_to_fit();
    if (s.images.capacity() > kKeptCapacity / sizeof(Image)) s.images.shrink_to_fit();
    s.imageMark = s.startMark = 0;
    s.unrestoredError = 0;
}

Start* startOf(State& s, int handle) {
    for (Start& start : s.starts)
        if (start.handle == handle) return &start;
    return nullptr;
}

// Newest first: every image goes back, then each file is cut to its size
// before the operation. An image put back is dropped at once, so that a
// later attempt goes on where this one stopped.
int32_t putBack(State& s) {
    std::vector<int> handles;
    for (const Start& start : s.starts) handles.push_back(start.handle);
    int32_t result = 0;
    while (!s.images.empty()) {
        const Image& image = s.images.back();
        const platform::IoResult r = platform::writeAt(image.handle, s.bytes.data() + image.at, image.length, image.offset);
        if (r.error != 0 || r.bytes != image.length) {
            result = r.error != 0 ? fileError(r.error) : VDL_E_SHORT_WRITE;
            break;
        }
        s.bytes.resize(image.at);
        s.images.pop_back();
    }
    while (result == 0 && !s.starts.empty()) {
        const Start& start = s.starts.back();
        int error = 0;
        const int64_t size = platform::fileSize(start.handle, &error);
        if (size < 0) {
            result = fileError(error);
        } else if (static_cast<uint64_t>(size) > start.size) {
            if (int cut = platform::truncateFile(start.handle, start.size)) result = fileError(cut);
        }
        if (result == 0) s.starts.pop_back();
    }
    // Whatever was put back, the blocks read these files again.
    detail::announceRewritten(handles);
    s.imageMark = s.images.size();
    s.startMark = s.starts.size();
    return result;
}

}  // namespace

void begin() {
    State& s = state();
    if (s.depth++ > 0) return;
    s.imageMark = s.images.size();
    s.startMark = s.starts.size();
}

bool keeping() { return state().depth > 0; }

bool wrote() { return state().starts.size() > state().startMark; }

int32_t keep(int handle, uint64_t offset, size_t length) {
    State& s = state();
    Start* start = startOf(s, handle);
    if (start == nullptr) {
        int error = 0;
        const int64_t size = platform::fileSize(handle, &error);
        if (size < 0) return fileError(error);
        s.starts.push_back(Start{handle, static_cast<uint64_t>(size)});
        start = &s.starts.back();
    }
    // What lies past the old end is cut off again, not kept.
    if (offset >= start->size) return 0;
    const size_t below = static_cast<size_t>(std::min<uint64_t>(length, start->size - offset));
    const size_t at = s.bytes.size();
    s.bytes.resize(at + below);
    const platform::IoResult r = platform::readAt(handle, s.bytes.data() + at, below, offset);
    if (r.error != 0) {
        s.bytes.resize(at);
        return fileError(r.error);
    }
    s.bytes.resize(at + r.bytes);
    if (r.bytes > 0) s.images.push_back(Image{handle, offset, at, r.bytes});
    return 0;
}

int32_t failed(int32_t code) {
    State& s = state();
    if (s.depth > 0 && s.writeError == 0) s.writeError = code;
    return code;
}

int32_t finish(int32_t error) {
    State& s = state();
    if (s.depth == 0 || --s.depth > 0) return error;
    if (error == 0) error = s.writeError;
    s.writeError = 0;
    if (error == 0) {
        // Only what the operation itself kept goes; earlier leftovers stay.
        if (s.imageMark == 0 && s.startMark == 0) {
            release(s);
            return 0;
        }
        s.bytes.resize(s.images.size() > s.imageMark ? s.images[s.imageMark].at : s.bytes.size());
        s.images.resize(s.imageMark);
        s.starts.resize(s.startMark);
        return 0;
    }
    if (putBack(s) == 0) {
        release(s);
    } else if (s.unrestoredError == 0) {
        s.unrestoredError = error;
    }
    return error;
}

std::vector<int> unrestoredHandles() {
    std::vector<int> handles;
    const State& s = state();
    for (size_t i = 0; i < s.startMark && i < s.starts.size(); ++i) handles.push_back(s.starts[i].handle);
    return handles;
}

int32_t unrestoredError() { return state().unrestoredError; }

int32_t retry() {
    State& s = state();
    if (s.starts.empty() && s.images.empty()) return 0;
    const int32_t result = putBack(s);
    if (result == 0) release(s);
    return result;
}

void dropHandle(int handle) {
    State& s = state();
    if (s.starts.empty()) return;
    size_t kept = 0;
    for (size_t i = 0; i < s.images.size(); ++i) {
        if (s.images[i].handle == handle) {
            if (i < s.imageMark) --s.imageMark;
            continue;
        }
        s.images[kept++] = s.images[i];
    }
    s.images.resize(kept);
    kept = 0;
    for (size_t i = 0; i < s.starts.size(); ++i) {
        if (s.starts[i].handle == handle) {
            if (i < s.startMark) --s.startMark;
            continue;
        }
        s.starts[kept++] = s.starts[i];
    }
    s.starts.resize(kept);
    if (s.images.empty() && s.starts.empty() && s.depth == 0) release(s);
}

}  // namespace vdl::journal::undo
