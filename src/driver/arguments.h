// What each operation code carries: a key slot, numbers, strings on the
// runtime's string stack, a string result.
#pragma once

#include <cstdint>

namespace vdl::driver {

bool takesKey(uint32_t code);
// Number slots behind the key slot.
int numberCount(uint32_t code);
// Strings popped from the string stack (0, 1 or 2).
int stringCount(uint32_t code);
bool returnsString(uint32_t code);

}  // namespace vdl::driver
