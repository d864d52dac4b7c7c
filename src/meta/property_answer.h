// Building the answers of property gets, and reading a set's value as a
// number, the way the runtime's C library would.
#pragma once

#include <cstdint>

#include "meta/properties.h"

namespace vdl::meta {

// A C string of the blocks (null answers empty).
PropertyText text(const char* s);
// A buffer's bytes.
PropertyText bytes(const char* address, uint32_t length);
// "1" when the condition holds, else empty.
PropertyText flag(bool condition);
// The number in decimal, in the calling thread's number buffer.
PropertyText signedNumber(int64_t value);
PropertyText unsignedNumber(uint64_t value);
// An address as the runtime reads it back: a signed number.
PropertyText addressNumber(const void* address);

// The value of a decimal text: leading blanks, an optional sign, digits;
// the rest is ignored; none gives 0. Values beyond 32 bits are clamped.
int32_t numberOf(const char* text);

}  // namespace vdl::meta
