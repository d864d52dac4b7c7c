/*
 * Packs answers to property reads as an address with a length, and parses decimal text the other
 * way. Nothing is allocated: texts and buffers are passed on as they stand, and the numbers of a
 * thread share one buffer, so a caller must use or copy one number before asking for the next.
 */
#include "meta/property_answer.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace vdl::meta {

namespace {

// Each thread answers its numbers in its own buffer, so that two threads
// reading properties at once never see each other's number.
thread_local char numberBuffer[24];

constexpr char kOne[] = "1";

}  // namespace

PropertyText text(const char* s) {
    if (!s) return {};
    return {s, static_cast<uint32_t>(std::strlen(s))};
}

PropertyText bytes(const char* address, uint32_t length) {
    if (!address) return {};
    return {address, length};
}

PropertyText flag(bool condition) { return condition ? PropertyText{kOne, 1} : PropertyText{}; }

PropertyText signedNumber(int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters and a NUL, which fits the 24
    // bytes.
    const int n = std::snprintf(numberBuffer, sizeof numberBuffer, "%" PRId64, value);
    return {numberBuffer, static_cast<uint32_t>(n)};
}

PropertyText unsignedNumber(uint64_t value) {
    const int n = std::snprintf(numberBuffer, sizeof numberBuffer, "%" PRIu64, value);
    return {numberBuffer, static_cast<uint32_t>(n)};
}

PropertyText addressNumber(const void* address) {
    return signedNumber(static_cast<int64_t>(reinterpret_cast<intptr_t>(address)));
}

int32_t numberOf(const char* text) {
    if (!text) return 0;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        value = value * 10 + (*text - '0');
        // The cap is one above INT32_MAX so that "-2147483648" still comes out exactly;
        // "2147483648" is cut to 2147483647 below.
        if (value > INT64_C(0x80000000)) value = INT64_C(0x80000000);  // no overflow, clamped below
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

int32_t propertyNumber(const char* text) { return numberOf(text); }

}  // namespace vdl::meta
