#include "datafile/header_lock.h"

#include "datafile/data_header.h"
#include "datafile/header_io.h"
#include "journal/transaction.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::datafile {

namespace {

constexpr uint32_t kLockTryHundredths = 100;  // one second of attempts
constexpr uint32_t kWaitPause = 1000;         // Vdl$DELAY units between refresh attempts

bool shared(const Drv_FCB* fcb) { return (fcb->fileFlags & VDL_FF_SHARED) != 0; }
bool lockHeld(const Drv_FCB* fcb) { return (fcb->fileFlags & VDL_FF_HEADER_LOCK_HELD) != 0; }

// Crash recovery of a file that looks abandoned: a transaction its log
// names is rolled back first (the journal decides whether one was left and
// whether its owner is still at work), then the lock bit a process leaves
// when it ends without unlocking is cleared with a stamped header write.
int32_t crashRecovery(Drv_FCB* fcb) {
    const int32_t found = journal::recoverAbandoned(fcb);
    if (found == VDL_E_LOG_EXISTS) {
        // The log's transaction is still running elsewhere. A shared file
        // goes on beside it; any other cannot be had now.
        return shared(fcb) ? 0 : VDL_E_LOG_EXISTS;
    }
    int32_t err = 0;
    if (found == 0) {
        // The rollback may have rewritten the header.
        err = readHeader(fcb);
        if (err) return err;
    }
    DataHeader h = DataHeader::decode(fcb->headerCopy);
    if (h.fileAttributes & kAttrLocked) {
        h.fileAttributes &= static_cast<uint16_t>(~kAttrLocked);
        h.encode(fcb->headerCopy);
        err = writeHeader(fcb, true);
        platform::flushFile(fcb->dataHandle);
        if (err) return err;
    }
    return readHeader(fcb);
}

// The lock bit in headerCopy, set by another open: when no open marks the
// file lock as its own any more, the one that set it is gone and the bit is
// cleared with a stamped header write, as crash recovery clears it. The
// decision is made under the header lock, on a header read under it, so a
// lock that another open takes meanwhile is never cleared. A bit written by
// a driver that took no owner mark looks left behind too, and goes. True
// when the file is to be taken as unlocked; *err holds a failed write.
bool lockOwnerGone(Drv_FCB* fcb, int32_t* err) {
    *err = 0;
    int probeError = 0;
    if (platform::ownerMarkLive(fcb->dataHandle, platform::kFileLockSlot, &probeError)) return false;
    const bool tookLock = !lockHeld(fcb);
    if (tookLock) {
        // A plain refresh holds no header lock: it is had for the clearing
        // only. When it cannot be had the bit stays for a later look.
        if (takeHeaderLock(fcb) != 0) return true;
        *err = readHeader(fcb);
        if (*err == 0 && (DataHeader::decode(fcb->headerCopy).fileAttributes & kAttrLocked) &&
            platform::ownerMarkLive(fcb->dataHandle, platform::kFileLockSlot, &probeError)) {
            releaseHeaderLock(fcb);
            return false;
        }
    }
    DataHeader h = DataHeader::decode(fcb->headerCopy);
    if (*err == 0 && (h.fileAttributes & kAttrLocked)) {
        h.fileAttributes &= static_cast<uint16_t>(~kAttrLocked);
        h.encode(fcb->headerCopy);
        *err = writeHeader(fcb, true);
        platform::flushFile(fcb->dataHandle);
    }
    if (tookLock) releaseHeaderLock(fcb);
    return true;
}

}  // namespace

int32_t takeHeaderLock(Drv_FCB* fcb) {
    if (!shared(fcb) || lockHeld(fcb)) return 0;
    const uint32_t deadline = _clock() + kLockTryHundredths;
    for (;;) {
        int err = platform::tryLockRange(fcb->dataHandle, 0, 1);
        if (err == 0) {
            fcb->fileFlags |= VDL_FF_HEADER_LOCK_HELD;
            return 0;
        }
        if (err == platform::kEBADF || err == platform::kEINVAL) {
            Vdl$rterr(err, "DOS FILE LOCKING ERROR");  // throws
            return VDL_E_ACCESS;
        }
        if (err != platform::kEACCES) return err;
        if (static_cast<int32_t>(_clock() - deadline) >= 0) return VDL_E_ACCESS;
        platform::sleepMilliseconds(1);
    }
}

void releaseHeaderLock(Drv_FCB* fcb) {
    if (!lockHeld(fcb)) return;
    fcb->fileFlags &= ~VDL_FF_HEADER_LOCK_HELD;
    platform::unlockRange(fcb->dataHandle, 0, 1);
}

int32_t refreshHeader(Drv_FCB* fcb, Refresh mode) {
    const bool heldAtStart = lockHeld(fcb);
    if (!shared(fcb) && (mode != Refresh::Open || heldAtStart)) return 0;
    const bool opening = fcb->currentOp == FILE_OPEN;
    const bool takeLock = mode != Refresh::Plain;
    uint32_t waitStart = platform::tickMilliseconds();

    for (;;) {
        if (!heldAtStart) {
            if (takeLock) {
                int32_t err;
                while ((err = takeHeaderLock(fcb)) == VDL_E_ACCESS) Vdl$DELAY(kWaitPause);
                if (err) return err;
            }
            int32_t err = readHeader(fcb);
            if (err) {
                releaseHeaderLock(fcb);
                return err;
            }
        }
        DataHeader h = DataHeader::decode(fcb->headerCopy);
        if (!(h.fileAttributes & kAttrLocked) || (fcb->fileFlags & VDL_FF_LOCKED_HERE)) break;
        int32_t cleared = 0;
        if (lockOwnerGone(fcb, &cleared)) {
            if (cleared == 0) break;
            releaseHeaderLock(fcb);
            return cleared;
        }

        if (fcb->recoverSeconds == 0 || heldAtStart) {
            releaseHeaderLock(fcb);
            return opening ? VDL_E_ACCESS : VDL_E_LOCKED;
        }
        if (h.changeTime != fcb->seenChangeTime || h.changeDate != fcb->seenChangeDate) {
            fcb->seenChangeTime = h.changeTime;
            fcb->seenChangeDate = h.changeDate;
            waitStart = platform::tickMilliseconds();
            Vdl$DELAY(kWaitPause);
            continue;
        }
        if ((platform::tickMilliseconds() - waitStart) / 1000 >= fcb->recoverSeconds) {
            int32_t err = crashRecovery(fcb);
            if (err) releaseHeaderLock(fcb);
            return err;
        }
        releaseHeaderLock(fcb);
        Vdl$DELAY(kWaitPause);
    }
    if (opening && fcb->recoverSeconds != 0) {
        int32_t err = crashRecovery(fcb);
        if (err) {
            releaseHeaderLock(fcb);
            return err;
        }
    }
    return 0;
}

}  // namespace vdl::datafile
