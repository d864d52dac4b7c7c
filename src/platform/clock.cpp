// Monotonic clocks counted from the first use in the process, so that the
// 32-bit counts stay far from wrapping in any run of reasonable length;
// callers compare them by unsigned difference all the same.
#include <cerrno>
#include <ctime>

#include "platform/platform.h"

namespace vdl::platform {

namespace {

uint64_t monotonicMicroseconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t sinceStart() {
    static const uint64_t start = monotonicMicroseconds();
    return monotonicMicroseconds() - start;
}

}  // namespace

uint32_t clockHundredths() { return static_cast<uint32_t>(sinceStart() / 10000u); }

uint32_t tickMilliseconds() { return static_cast<uint32_t>(sinceStart() / 1000u); }

void sleepMilliseconds(uint32_t ms) {
    timespec wanted{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    timespec rest{};
    while (::nanosleep(&wanted, &rest) != 0 && errno == EINTR) wanted = rest;
}

}  // namespace vdl::platform
