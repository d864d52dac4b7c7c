#include "journal/written_files.h"

#include <algorithm>

#include "common/file_error.h"
#include "platform/platform.h"

namespace vdl::journal::written {

namespace {

struct Written {
    int handle;
    int32_t failed;  // code of a flush that failed early, 0 when none did
};

struct State {
    std::vector<Written> files;  // in the order of their first writes
    int depth = 0;
};

// Made when the library is loaded: no first-use check at every call.
constinit State g_state;

State& state() { return g_state; }

std::vector<Written>::iterator find(int handle) {
    std::vector<Written>& files = state().files;
    return std::find_if(files.begin(), files.end(), [&](const Written& w) { return w.handle == handle; });
}

bool among(const std::vector<int>& handles, int handle) {
    return std::find(handles.begin(), handles.end(), handle) != handles.end();
}

void erase(const std::vector<int>& handles) {
    std::vector<Written>& files = state().files;
    files.erase(std::remove_if(files.begin(), files.end(), [&](const Written& w) { return among(handles, w.handle); }),
                files.end());
}

void leave() {
    State& s = state();
    if (s.depth > 0) --s.depth;
    if (s.depth == 0) s.files.clear();  // writes made outside any operation are not tracked on
}

}  // namespace

void note(int handle) {
    if (state().depth == 0 || handle < 0 || find(handle) != state().files.end()) return;
    state().files.push_back(Written{handle, 0});
}

void flushNow(int handle) {
    if (state().depth == 0) {
        platform::flushFile(handle);  // outside an operation nothing is noted: flushed as asked
        return;
    }
    auto it = find(handle);
    if (it == state().files.end() || it->failed != 0) return;
    if (int err = platform::flushFile(handle)) {
        it->failed = fileError(err);
        return;
    }
    state().files.erase(it);
}

void begin() { ++state().depth; }

int32_t flushAtEnd(const std::vector<int>& handles) {
    int32_t result = 0;
    for (const Written& w : state().files) {
        if (!among(handles, w.handle)) continue;
        if (w.failed != 0) {
            result = w.failed;
            break;
        }
        if (int err = platform::flushFile(w.handle)) {
            result = fileError(err);
            break;
        }
    }
    erase(handles);
    leave();
    return result;
}

void forget(const std::vector<int>& handles) {
    erase(handles);
    leave();
}

size_t pending() { return state().files.size(); }

}  // namespace vdl::journal::written
