// Clocks and sleeping on Windows: the system's millisecond tick
// (GetTickCount64, from which GetTickCount is the low 32 bits), counted
// from the first use in the process as on POSIX so that the 32-bit counts
// stay far from wrapping; callers compare them by unsigned difference.
#include <windows.h>

#include "platform/platform.h"

namespace vdl::platform {

namespace {

uint64_t sinceStart() {
    static const ULONGLONG start = ::GetTickCount64();
    return ::GetTickCount64() - start;
}

}  // namespace

uint32_t clockHundredths() { return static_cast<uint32_t>(sinceStart() / 10u); }

uint32_t tickMilliseconds() { return static_cast<uint32_t>(sinceStart()); }

// Sleep may come back a tick early by the clock above; the pause lasts at
// least `ms` as the clock counts.
void sleepMilliseconds(uint32_t ms) {
    const uint64_t start = sinceStart();
    ::Sleep(ms);
    while (sinceStart() - start < ms) ::Sleep(1);
}

}  // namespace vdl::platform
