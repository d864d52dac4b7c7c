#include "journal/operation_undo.h"

#include <algorithm>
#include <cstring>

#include "common/file_error.h"
#include "journal/byte_ranges.h"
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

// A file the operation wrote to. Its size before the operation is learnt
// from the images' own reads where it can be: a full read shows the file
// reaches at least that far, a short one where it ends. It must be exact
// (`known`) before any write may reach past `atLeast`; until then no write
// of the operation has grown the file, so there is nothing to cut back.
struct Start {
    explicit Start(int h = -1) : handle(h) {}
    int handle;
    uint64_t size = 0;     // exact when known
    uint64_t atLeast = 0;  // the file held at least this many bytes
    bool known = false;
    detail::ByteRanges imaged;  // bytes with an image of this operation
};

struct Gap {
    uint64_t from;
    uint64_t to;
};

// Whether the first write of the last operation to a handle began at or
// past the file's end.
struct AppendGuess {
    int handle;
    bool appended;
};
constexpr size_t kGuesses = 16;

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
    std::vector<Gap> gaps;   // scratch of keep(): the parts of a write still to image
    std::vector<AppendGuess> guesses;
};

// One for the process, made when the library is loaded, so that the many
// calls of an operation find it without a first-use check.
constinit State g_state;

State& state() { return g_state; }

void release(State& s) {
    s.images.clear();
    s.starts.clear();
    s.bytes.clear();
    if (s.bytes.capacity() > kKeptCapacity) s.bytes.shrink_to_fit();
    if (s.images.capacity() > kKeptCapacity / sizeof(Image)) s.images.shrink_to_fit();
    s.imageMark = s.startMark = 0;
    s.unrestoredError = 0;
}

// The running operation's own entry of a handle (not one left by an
// earlier operation that could not be put back).
Start* startOf(State& s, int handle) {
    for (size_t i = s.startMark; i < s.starts.size(); ++i)
        if (s.starts[i].handle == handle) return &s.starts[i];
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
        if (!start.known) {
            // No write went past the file's end: it has its old size.
            s.starts.pop_back();
            continue;
        }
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

// Reads the before-image of [offset, offset + length) into the kept
// bytes, or copies it from `current` when the caller knows it; a short
// read tells where the file ends. 0 or the read's code.
int32_t image(State& s, Start& start, int handle, uint64_t offset, size_t length, const uint8_t* current) {
    const size_t at = s.bytes.size();
    s.bytes.resize(at + length);
    platform::IoResult r{length, 0};
    if (current != nullptr)
        std::memcpy(s.bytes.data() + at, current, length);
    else
        r = platform::readAt(handle, s.bytes.data() + at, length, offset);
    if (r.error != 0) {
        s.bytes.resize(at);
        return fileError(r.error);
    }
    s.bytes.resize(at + r.bytes);
    if (r.bytes > 0) {
        s.images.push_back(Image{handle, offset, at, r.bytes});
        start.imaged.add(offset, offset + r.bytes);
    }
    if (start.known) return 0;
    if (r.bytes == length) {
        start.atLeast = std::max(start.atLeast, offset + length);
    } else if (r.bytes > 0 || offset == start.atLeast) {
        start.size = offset + r.bytes;
        start.known = true;
    }
    return 0;
}

int32_t askSize(Start& start, int handle) {
    int error = 0;
    const int64_t size = platform::fileSize(handle, &error);
    if (size < 0) return fileError(error);
    start.size = static_cast<uint64_t>(size);
    start.known = true;
    return 0;
}

// Whether the last operation that wrote to `handle` began past its end (an
// append): then the size is asked for at once, which costs one call where
// a read that finds nothing and the question after it cost two. A guess
// only: it never changes what is kept.
bool appendedLastTime(const State& s, int handle) {
    for (const AppendGuess& g : s.guesses)
        if (g.handle == handle) return g.appended;
    return false;
}

void rememberAppend(State& s, int handle, bool appended) {
    for (AppendGuess& g : s.guesses)
        if (g.handle == handle) {
            g.appended = appended;
            return;
        }
    if (s.guesses.size() >= kGuesses) s.guesses.erase(s.guesses.begin());
    s.guesses.push_back(AppendGuess{handle, appended});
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

int32_t keep(int handle, uint64_t offset, size_t length, const uint8_t* current) {
    State& s = state();
    Start* start = startOf(s, handle);
    const bool first = start == nullptr;
    if (first) {
        s.starts.emplace_back(handle);
        start = &s.starts.back();
        if (appendedLastTime(s, handle)) {
            if (int32_t error = askSize(*start, handle)) return error;
        }
    }
    const uint64_t end = offset + length;
    // Only the first image of a byte puts it back: what this operation
    // imaged already is not read again, nor what lies past the old end
    // (cut off again instead).
    s.gaps.clear();
    start->imaged.forEachGap(offset, start->known ? std::min(end, start->size) : end,
                             [&](uint64_t from, uint64_t to) { s.gaps.push_back(Gap{from, to}); });
    for (Gap gap : s.gaps) {
        if (start->known) {
            // A read before this one found the end.
            if (gap.from >= start->size) break;
            gap.to = std::min(gap.to, start->size);
        }
        const uint8_t* known = current != nullptr ? current + (gap.from - offset) : nullptr;
        if (int32_t error = image(s, *start, handle, gap.from, static_cast<size_t>(gap.to - gap.from), known))
            return error;
    }
    if (!start->known && end > start->atLeast) {
        // The reads told nothing of where the file ends: it ends before
        // this write's start.
        if (int32_t error = askSize(*start, handle)) return error;
    }
    if (first) rememberAppend(s, handle, start->known && offset >= start->size);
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
