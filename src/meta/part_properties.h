// Property gets of a field (n > 0) and of a memo (n < 0, or any n for the
// memo's handle property), for FILE_GETPROP.
#pragma once

#include <cstdint>

#include "meta/properties.h"

namespace vdl::meta {

PropertyText fieldProperty(const Drv_FCB* fcb, int32_t property, int32_t n);
// `memo` counts from 1; 0 or beyond the memo count answers empty.
PropertyText memoProperty(const Drv_FCB* fcb, int32_t property, int64_t memo);

}  // namespace vdl::meta
