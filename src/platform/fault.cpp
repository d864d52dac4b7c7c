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
};

FaultState& state() {
    static FaultState s;
    return s;
}

}  // namespace

namespace fault {

void failWrite(uint32_t nth, int error, size_t shortBy) {
    FaultState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.seen = 0;
    s.target = nth;
    // A failing write must carry an error: 0 would read as success.
    s.error = error != 0 ? error : kEIO;
    s.shortBy = shortBy;
}

void clear() {
    detail::clearCrashPoint();
    FaultState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.seen = 0;
    s.target = 0;
    s.error = 0;
    s.shortBy = 0;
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
    if (s.target == 0 || s.seen != s.target) return {};
    s.target = 0;  // fires once
    return WriteFault{true, s.error, s.shortBy};
}

}  // namespace detail

}  // namespace vdl::platform
