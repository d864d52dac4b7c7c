// Write fault injection for tests: one armed fault at a time, counted over
// all writeAt calls of the process.
#include <mutex>

#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform {

namespace {

struct FaultState {
    std::mutex mutex;
    uint32_t seen = 0;
    uint32_t target = 0;  // 0: nothing armed
    int error = 0;
    size_t shortBy = 0;
    bool andAfter = false;  // keeps failing once it fired
    bool firing = false;
};

FaultState& state() {
    static FaultState s;
    return s;
}

}  // namespace

namespace fault {

void failWrite(uint32_t nth, int error, size_t shortBy, bool andAfter) {
    FaultState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.seen = 0;
    s.target = nth;
    // A failing write must carry an error: 0 would read as success.
    s.error = error != 0 ? error : kEIO;
    s.shortBy = shortBy;
    s.andAfter = andAfter;
    s.firing = false;
}

void clear() {
    detail::clearCrashPoint();
    FaultState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.seen = 0;
    s.target = 0;
    s.error = 0;
    s.shortBy = 0;
    s.andAfter = false;
    s.firing = false;
}

uint32_t writesSeen() {
    FaultState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.seen;
}

}  // namespace fault

namespace detail {

WriteFault nextWriteFault() {
    FaultState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.seen;
    if (s.firing) return WriteFault{true, s.error, s.shortBy};
    if (s.target == 0 || s.seen != s.target) return {};
    s.target = 0;  // fires once, or from now on
    s.firing = s.andAfter;
    return WriteFault{true, s.error, s.shortBy};
}

}  // namespace detail

}  // namespace vdl::platform
