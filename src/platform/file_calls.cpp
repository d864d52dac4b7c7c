// Positioned reads and writes, size, truncation, flushing and directory
// syncs: the held writes, crash points, access checks, faults, power-loss
// notes and sync counting that come before the system is asked, the same on
// every system. The system calls themselves are in system_io.h.
#include <cerrno>
#include <cstdint>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/system_io.h"

namespace vdl::platform {

namespace {

// Largest offset a signed 64-bit file position can hold; the system calls take signed offsets.
constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

// Subtracts from the limit rather than adding, so a huge offset cannot wrap the sum. The first
// test has to come first, or the subtraction itself would wrap. At offset kMaxOffset - 10, a
// length of 10 fits and 11 does not.
bool rangeFits(uint64_t offset, size_t length) {
    return offset <= kMaxOffset && static_cast<uint64_t>(length) <= kMaxOffset - offset;
}

IoResult failed(size_t bytes, int error) { return IoResult{bytes, error}; }

}  // namespace

IoResult readAt(int handle, void* buffer, size_t length, uint64_t offset) {
    if (IoResult held; detail::heldRead(handle, buffer, length, offset, &held)) return held;
    // allows() also passes handles it has no record of; only a recorded open without read access
    // is refused here.
    if (!detail::allows(handle, detail::kAccessRead)) return failed(0, detail::noteError("read", kEBADF, handle));
    if (!rangeFits(offset, length)) return failed(0, detail::noteFailure("read", EINVAL, handle));
    if (!detail::systemHandleOpen(handle)) return failed(0, detail::noteError("read", kEBADF, handle));
    return detail::systemRead(handle, buffer, length, offset);
}

IoResult writeAt(int handle, const void* buffer, size_t length, uint64_t offset) {
    if (IoResult held; detail::heldWrite(handle, buffer, length, offset, &held)) return held;
    detail::crashPoint(fault::Step::Write);
    // Drawn before the access and range checks, so a write they refuse still counts in
    // writesSeen() and can use up the armed fault.
    const detail::WriteFault fault = detail::nextWriteFault();
    if (!detail::allows(handle, detail::kAccessWrite)) return failed(0, detail::noteError("write", kEBADF, handle));
    if (!rangeFits(offset, length)) return failed(0, detail::noteFailure("write", EINVAL, handle));
    if (fault.fire && fault.shortBy == 0) return failed(0, detail::noteError("write", fault.error, handle));
    if (!detail::systemHandleOpen(handle)) return failed(0, detail::noteError("write", kEBADF, handle));
    size_t want = length;
    // A short fault still writes the front of the buffer: length 100 with shortBy 30 writes 70
    // bytes, and shortBy 100 or more writes none.
    if (fault.fire) want = fault.shortBy >= length ? 0 : length - fault.shortBy;
    detail::noteWrite(handle, buffer, want, offset);
    const IoResult r = detail::systemWrite(handle, buffer, want, offset);
    // A failed write may have moved part of its bytes, so the remembered size is dropped and the
    // next fileSize() asks the system again.
    if (r.error == 0)
        detail::noteWritten(handle, offset, r.bytes);
    else
        detail::forgetSize(handle);
    return r;
}

// A file no other open may write keeps the size its own calls left: the
// system is asked once, not before every append.
int64_t fileSize(int handle, int* error) {
    if (int64_t held; detail::heldSize(handle, &held, error)) return held;
    if (int64_t known; detail::knownSize(handle, &known)) {
        if (error != nullptr) *error = 0;
        return known;
    }
    const int64_t size = detail::systemSize(handle, error);
    // Kept only for a handle that is the sole writer; for others noteSize() does nothing and each
    // call reaches the system. A negative size is a failure and is not stored.
    if (size >= 0) detail::noteSize(handle, size);
    return size;
}

int truncateFile(int handle, uint64_t length) {
    if (int held; detail::heldTruncate(handle, length, &held)) return held;
    detail::crashPoint(fault::Step::Truncate);
    if (!detail::allows(handle, detail::kAccessWrite)) return detail::noteError("truncate", kEBADF, handle);
    if (length > kMaxOffset) return detail::noteFailure("truncate", EINVAL, handle);
    // Counted after the checks, unlike in writeAt: a refused truncation does not advance the fault
    // count, though it has passed the crash point.
    if (int error = detail::callFault(fault::Call::Truncate)) return detail::noteError("truncate", error, handle);
    if (!detail::systemHandleOpen(handle)) return detail::noteError("truncate", kEBADF, handle);
    detail::noteTruncate(handle, length);
    const int error = detail::systemTruncate(handle, length);
    if (error == 0)
        detail::noteSize(handle, static_cast<int64_t>(length));
    else
        detail::forgetSize(handle);
    return error;
}

int flushFile(int handle) {
    if (detail::heldFlush(handle)) return 0;  // written out and flushed by its holder
    detail::crashPoint(fault::Step::Flush);
    if (int error = detail::callFault(fault::Call::Flush)) return detail::noteError("flush", error, handle);
    // Noted as begun here and as done only after success; a failed flush returns in between. A
    // skipped sync is still counted and noted as done.
    detail::noteFlush(handle, false);
    detail::countSync();
    if (!detail::syncsSkipped()) {
        if (int error = detail::systemFlush(handle)) return error;
    }
    detail::noteFlush(handle, true);
    return 0;
}

int syncDirectoryOf(const std::string& path) {
    detail::crashPoint(fault::Step::SyncDirectory);
    const std::string directory = detail::directoryOf(nativePath(path));
    if (int error = detail::callFault(fault::Call::SyncDirectory))
        return detail::noteError("sync directory", error, directory);
    // Same begun and done pair as in flushFile, keyed by directory instead of handle.
    detail::noteDirectorySync(directory, false);
    detail::countSync();
    if (!detail::syncsSkipped()) {
        if (int error = detail::systemSyncDirectory(directory)) return error;
    }
    detail::noteDirectorySync(directory, true);
    return 0;
}

}  // namespace vdl::platform
