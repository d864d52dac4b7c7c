// Fault injection for the calls besides writes that a durable change
// depends on: flushes, truncations, removals, directory syncs and creating
// opens, renames. One armed fault per kind of call, counted over the whole process.
#include <array>
#include <mutex>

#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform {

namespace {

constexpr size_t kKinds = 6;

struct Armed {
    uint32_t seen = 0;
    uint32_t target = 0;  // 0: nothing armed
    int error = 0;
    bool andAfter = false;
    bool firing = false;  // fired, and keeps failing
};

struct CallFaults {
    std::mutex mutex;
    std::array<Armed, kKinds> kinds{};
};

CallFaults& faults() {
    static CallFaults f;
    return f;
}

size_t indexOf(fault::Call call) { return static_cast<size_t>(call) % kKinds; }

}  // namespace

namespace fault {

void failCall(Call call, uint32_t nth, int error, bool andAfter) {
    CallFaults& f = faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    Armed& a = f.kinds[indexOf(call)];
    a.seen = 0;
    a.target = nth;
    a.error = error != 0 ? error : kEIO;
    a.andAfter = andAfter;
    a.firing = false;
}

uint32_t callsSeen(Call call) {
    CallFaults& f = faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.kinds[indexOf(call)].seen;
}

void clearCalls() {
    CallFaults& f = faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.kinds = {};
}

}  // namespace fault

namespace detail {

int callFault(fault::Call call) {
    CallFaults& f = faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    Armed& a = f.kinds[indexOf(call)];
    ++a.seen;
    if (a.firing) return a.error;
    if (a.target == 0 || a.seen != a.target) return 0;
    a.target = 0;  // fires once, or from now on
    a.firing = a.andAfter;
    return a.error;
}

}  // namespace detail

}  // namespace vdl::platform
