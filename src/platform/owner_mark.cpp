// Owner marks on the reserved bytes above the share modes (layout in
// lock_bytes.h): the proof, kept by the system, that whoever set a lock bit
// or held bit on disk is still there.
#include <cerrno>
#include <fcntl.h>

#include "platform/internal.h"
#include "platform/lock_bytes.h"
#include "platform/platform.h"

namespace vdl::platform {

namespace {

uint64_t markByte(uint32_t slot) { return detail::kOwnerMarkBase + slot; }

}  // namespace

int holdOwnerMark(int handle, uint32_t slot) {
    // A read lock shares the slot with any other mark; a descriptor that
    // cannot read takes a write lock, which another mark may refuse.
    const short type = detail::descriptorReads(handle) ? F_RDLCK : F_WRLCK;
    const int error = detail::setLock(handle, type, markByte(slot), 1, false);
    if (error == 0) return 0;
    if (error == EAGAIN || error == EACCES) return kEACCES;
    return crtError(error);
}

int releaseOwnerMark(int handle, uint32_t slot) {
    const int error = detail::setLock(handle, F_UNLCK, markByte(slot), 1, false);
    return error == 0 ? 0 : crtError(error);
}

int releaseRecordMarks(int handle) {
    const int error = detail::setLock(handle, F_UNLCK, markByte(1), detail::kOwnerMarkSlots - 1, false);
    return error == 0 ? 0 : crtError(error);
}

bool ownerMarkLive(int handle, uint32_t slot, int* error) {
    // The probe asks for no lock of its own, so a handle that only reads
    // can make it.
    int probeError = 0;
    const bool held = detail::heldByOther(handle, markByte(slot), &probeError);
    *error = probeError == 0 ? 0 : crtError(probeError);
    return held || probeError != 0;
}

}  // namespace vdl::platform
