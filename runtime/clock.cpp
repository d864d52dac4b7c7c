// Time services: pauses, the calendar day and time of day in the runtime's
// numbering, and the monotonic tick counter.
#include <ctime>

#include "platform/platform.h"
#include "vdl/runtime.h"

namespace {

// Day number of 1 January 1970 when 28 December 1800 is day 0.
constexpr uint32_t kEpochDay = 61730;

bool localNow(std::tm* out, long* nanos) {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
    const time_t t = ts.tv_sec;
#ifdef _WIN32
    if (localtime_s(out, &t) != 0) return false;
#else
    if (localtime_r(&t, out) == nullptr) return false;
#endif
    *nanos = ts.tv_nsec;
    return true;
}

}  // namespace

extern "C" {

VDL_RT_API void Vdl$DELAY(uint32_t milliseconds) {
    // The driver pauses with 1000 between one-second lock attempts: the unit
    // is the millisecond.
    vdl::platform::sleepMilliseconds(milliseconds);
}

VDL_RT_API uint32_t Vdl$TODAY(void) {
    std::tm tm{};
    long nanos = 0;
    if (!localNow(&tm, &nanos)) return 0;
    // Days from 1970 of the local calendar date (days-from-civil).
    int y = tm.tm_year + 1900;
    const unsigned m = static_cast<unsigned>(tm.tm_mon + 1);
    const unsigned d = static_cast<unsigned>(tm.tm_mday);
    y -= m <= 2 ? 1 : 0;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = static_cast<long>(era) * 146097 + static_cast<long>(doe) - 719468;
    return static_cast<uint32_t>(days + kEpochDay);
}

VDL_RT_API uint32_t Vdl$CLOCK(void) {
    std::tm tm{};
    long nanos = 0;
    if (!localNow(&tm, &nanos)) return 1;
    const uint32_t seconds = static_cast<uint32_t>(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
    return seconds * 100 + static_cast<uint32_t>(nanos / 10000000) + 1;
}

VDL_RT_API uint32_t _clock(void) { return vdl::platform::clockHundredths(); }

}  // extern "C"
