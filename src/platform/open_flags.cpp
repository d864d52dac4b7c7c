// Our open and share flags as Access bits, the same on every system; each
// system's openShared turns the bits into what its open call takes.
#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform::detail {

namespace {

bool decodeAccess(uint32_t openFlags, uint8_t* access) {
    switch (openFlags & 3u) {
    case kOpenRead:
        *access = kAccessRead;
        return true;
    case kOpenWrite:
        *access = kAccessWrite;
        return true;
    case kOpenReadWrite:
        *access = kAccessRead | kAccessWrite;
        return true;
    default:
        return false;
    }
}

bool decodeDenials(uint32_t shareFlags, uint8_t* denies) {
    switch (shareFlags) {
    case 0:
    case kDenyNone:
        *denies = 0;
        return true;
    case kDenyRead:
        *denies = kAccessRead;
        return true;
    case kDenyWrite:
        *denies = kAccessWrite;
        return true;
    case kDenyAll:
        *denies = kAccessRead | kAccessWrite;
        return true;
    default:
        return false;
    }
}

}  // namespace

bool decodeOpenFlags(uint32_t openFlags, uint32_t shareFlags, uint8_t* access, uint8_t* denies) {
    return decodeAccess(openFlags, access) && decodeDenials(shareFlags, denies);
}

}  // namespace vdl::platform::detail
