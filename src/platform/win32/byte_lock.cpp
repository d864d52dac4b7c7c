// Byte-range locks between handles and processes on Windows (LockFileEx),
// and the bookkeeping that gives them the POSIX layer's behaviour towards
// the handle that holds them (lock_table.h). The header lock is
// tryLockRange(h, 0, 1); the checks before these calls are in
// range_locks.cpp. Unlike POSIX locks these are mandatory: another
// handle cannot read or write a locked range (see file_io.cpp).
#include <cerrno>

#include "platform/internal.h"
#include "platform/lock_bytes.h"
#include "platform/platform.h"
#include "platform/system_io.h"
#include "platform/win32/lock_table.h"
#include "platform/win32/win_error.h"

namespace vdl::platform {

namespace win {

LockTable& lockTable() {
    static LockTable table;
    return table;
}

uint64_t markByte(uint32_t slot) { return detail::kOwnerMarkBase + slot; }

namespace {

// Takes the handle's ranges and marks off the file; the table keeps them.
void unlockAll(HANDLE h, const HandleLocks& locks) {
    for (const auto& [offset, length] : locks.ranges) {
        OVERLAPPED o = at(offset);
        ::UnlockFileEx(h, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &o);
    }
    for (uint32_t slot : locks.marks) {
        OVERLAPPED o = at(markByte(slot));
        ::UnlockFileEx(h, 0, 1, 0, &o);
    }
}

}  // namespace

void dropLocks(int handle) {
    LockTable& t = lockTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    const auto found = t.handles.find(handle);
    if (found == t.handles.end()) return;
    // Closing the handle would drop them too, but the system may do so
    // some time after the close; another open must find them gone at once.
    unlockAll(osHandle(handle), found->second);
    t.handles.erase(found);
}

void suspendLocks(int handle) {
    LockTable& t = lockTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    const auto found = t.handles.find(handle);
    if (found == t.handles.end()) return;
    unlockAll(osHandle(handle), found->second);
}

void resumeLocks(int handle) {
    LockTable& t = lockTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    const auto found = t.handles.find(handle);
    if (found == t.handles.end()) return;
    const HANDLE h = osHandle(handle);
    for (const auto& [offset, length] : found->second.ranges) {
        OVERLAPPED o = at(offset);
        ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, static_cast<DWORD>(length),
                     static_cast<DWORD>(length >> 32), &o);
    }
    for (uint32_t slot : found->second.marks) {
        OVERLAPPED o = at(markByte(slot));
        ::LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o);
    }
}

}  // namespace win

int detail::systemLockRange(int handle, uint64_t offset, uint64_t length) {
    const HANDLE h = win::osHandle(handle);
    if (h == INVALID_HANDLE_VALUE) return detail::noteError("lock", kEBADF, handle);
    win::LockTable& t = win::lockTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    win::HandleLocks& mine = t.handles[handle];
    if (mine.ranges.count({offset, length}) != 0) return 0;  // held already
    // An exclusive lock needs only a handle that reads or writes, so a
    // read-only handle takes the header lock as it is.
    OVERLAPPED o = win::at(offset);
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, static_cast<DWORD>(length),
                     static_cast<DWORD>(length >> 32), &o)) {
        mine.ranges.insert({offset, length});
        return 0;
    }
    const DWORD system = ::GetLastError();
    if (system == ERROR_LOCK_VIOLATION || system == ERROR_IO_PENDING)
        return detail::noteError("lock", kEACCES, handle);
    return win::noteSystemFailure("lock", system, handle);
}

int detail::systemUnlockRange(int handle, uint64_t offset, uint64_t length) {
    win::LockTable& t = win::lockTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    const auto found = t.handles.find(handle);
    // Unlocking what is not held is no error, as on POSIX.
    if (found == t.handles.end() || found->second.ranges.erase({offset, length}) == 0) return 0;
    OVERLAPPED o = win::at(offset);
    if (::UnlockFileEx(win::osHandle(handle), 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &o))
        return 0;
    return win::lastSystemFailure("unlock", handle);
}

}  // namespace vdl::platform
