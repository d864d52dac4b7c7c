// Owner marks on Windows: shared LockFileEx locks on the bytes that
// lock_bytes.h reserves for them (offsets past 2^32 are given as high and
// low halves). The system drops a handle's locks when the handle is closed
// or its process ends, however it ends, so a bit on disk whose mark no
// handle holds was left by an open that is gone.
//
// Windows has no probe that asks for no lock (F_OFD_GETLK): a probe tries
// an exclusive lock of the byte and gives it back at once; it fails while
// any handle marks the slot. A mark taken during that moment is refused by
// the system, so marking tries again for a while. A handle that marks the
// slot itself cannot see past its own mark: its probe answers that the
// owner is alive. (The driver probes only slots its own handle does not
// mark.)
#include "platform/internal.h"
#include "platform/lock_bytes.h"
#include "platform/platform.h"
#include "platform/win32/lock_table.h"
#include "platform/win32/win_error.h"

namespace vdl::platform {

namespace {

constexpr DWORD kMarkWaitMs = 1000;

bool lockMarkByte(HANDLE h, uint32_t slot, DWORD flags, DWORD* system) {
    OVERLAPPED o = win::at(win::markByte(slot));
    if (::LockFileEx(h, flags | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o)) return true;
    *system = ::GetLastError();
    return false;
}

bool unlockMarkByte(HANDLE h, uint32_t slot) {
    OVERLAPPED o = win::at(win::markByte(slot));
    return ::UnlockFileEx(h, 0, 1, 0, &o) != 0;
}

bool refusedByLock(DWORD system) { return system == ERROR_LOCK_VIOLATION || system == ERROR_IO_PENDING; }

}  // namespace

int holdOwnerMark(int handle, uint32_t slot) {
    const HANDLE h = win::osHandle(handle);
    if (h == INVALID_HANDLE_VALUE) return kEBADF;
    win::LockTable& t = win::lockTable();
    {
        std::lock_guard<std::mutex> guard(t.mutex);
        if (t.handles[handle].marks.count(slot) != 0) return 0;
    }
    const DWORD start = ::GetTickCount();
    for (;;) {
        DWORD system = 0;
        if (lockMarkByte(h, slot, 0, &system)) break;
        if (!refusedByLock(system)) return win::errnoOf(system);
        if (::GetTickCount() - start >= kMarkWaitMs) return kEACCES;
        ::Sleep(0);
    }
    std::lock_guard<std::mutex> guard(t.mutex);
    t.handles[handle].marks.insert(slot);
    return 0;
}

int releaseOwnerMark(int handle, uint32_t slot) {
    win::LockTable& t = win::lockTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    const auto found = t.handles.find(handle);
    if (found == t.handles.end() || found->second.marks.erase(slot) == 0) return 0;
    return unlockMarkByte(win::osHandle(handle), slot) ? 0 : win::errnoOf(::GetLastError());
}

int releaseRecordMarks(int handle) {
    win::LockTable& t = win::lockTable();
    std::lock_guard<std::mutex> guard(t.mutex);
    const auto found = t.handles.find(handle);
    if (found == t.handles.end()) return 0;
    int result = 0;
    std::set<uint32_t>& marks = found->second.marks;
    for (auto it = marks.begin(); it != marks.end();) {
        if (*it == kFileLockSlot) {
            ++it;
            continue;
        }
        if (!unlockMarkByte(win::osHandle(handle), *it) && result == 0) result = win::errnoOf(::GetLastError());
        it = marks.erase(it);
    }
    return result;
}

bool ownerMarkLive(int handle, uint32_t slot, int* error) {
    *error = 0;
    const HANDLE h = win::osHandle(handle);
    if (h == INVALID_HANDLE_VALUE) {
        *error = kEBADF;
        return true;
    }
    {
        win::LockTable& t = win::lockTable();
        std::lock_guard<std::mutex> guard(t.mutex);
        const auto found = t.handles.find(handle);
        if (found != t.handles.end() && found->second.marks.count(slot) != 0) return true;
    }
    DWORD system = 0;
    if (lockMarkByte(h, slot, LOCKFILE_EXCLUSIVE_LOCK, &system)) {
        unlockMarkByte(h, slot);
        return false;
    }
    if (refusedByLock(system)) return true;
    *error = win::errnoOf(system);
    return true;
}

}  // namespace vdl::platform
