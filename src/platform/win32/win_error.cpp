// Windows system errors in the callers' numbering, and the system handle of
// a descriptor.
#include "platform/win32/win_error.h"

#include <cerrno>
#include <io.h>

#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform::win {

namespace {

// One row of kTable: a system code and the errno value errnoOf answers for it. The search stops at
// the first row that matches, so a second row for the same code would have no effect.
struct ErrorPair {
    DWORD system;
    int crt;
};

// The pairs the C runtime itself uses where it has one; a few more where
// ours says more (a name too long, a directory not empty).
constexpr ErrorPair kTable[] = {
    {ERROR_INVALID_FUNCTION, EINVAL},      {ERROR_FILE_NOT_FOUND, ENOENT},      {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},   {ERROR_ACCESS_DENIED, EACCES},       {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_ARENA_TRASHED, ENOMEM},         {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},   {ERROR_INVALID_BLOCK, ENOMEM},
    {ERROR_BAD_ENVIRONMENT, E2BIG},        {ERROR_BAD_FORMAT, ENOEXEC},         {ERROR_INVALID_ACCESS, EINVAL},
    {ERROR_INVALID_DATA, EINVAL},          {ERROR_OUTOFMEMORY, ENOMEM},         {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_CURRENT_DIRECTORY, EACCES},     {ERROR_NOT_SAME_DEVICE, EXDEV},      {ERROR_NO_MORE_FILES, ENOENT},
    {ERROR_WRITE_PROTECT, EACCES},         {ERROR_BAD_UNIT, EACCES},            {ERROR_NOT_READY, EACCES},
    {ERROR_SEEK, EIO},                     {ERROR_WRITE_FAULT, EIO},            {ERROR_READ_FAULT, EIO},
    {ERROR_GEN_FAILURE, EIO},              {ERROR_SHARING_VIOLATION, EACCES},   {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_HANDLE_EOF, EIO},               {ERROR_HANDLE_DISK_FULL, ENOSPC},    {ERROR_NOT_SUPPORTED, ENOSYS},
    {ERROR_BAD_NETPATH, ENOENT},           {ERROR_NETWORK_ACCESS_DENIED, EACCES}, {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_FILE_EXISTS, EEXIST},           {ERROR_CANNOT_MAKE, EACCES},         {ERROR_FAIL_I24, EACCES},
    {ERROR_INVALID_PARAMETER, EINVAL},     {ERROR_NO_PROC_SLOTS, EAGAIN},       {ERROR_DRIVE_LOCKED, EACCES},
    {ERROR_BROKEN_PIPE, EPIPE},            {ERROR_DISK_FULL, ENOSPC},           {ERROR_INVALID_TARGET_HANDLE, EBADF},
    {ERROR_NEGATIVE_SEEK, EINVAL},         {ERROR_SEEK_ON_DEVICE, EACCES},      {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_NOT_LOCKED, EACCES},            {ERROR_BAD_PATHNAME, ENOENT},        {ERROR_MAX_THRDS_REACHED, EAGAIN},
    {ERROR_LOCK_FAILED, EACCES},           {ERROR_ALREADY_EXISTS, EEXIST},      {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_INVALID_NAME, ENOENT},          {ERROR_DIRECTORY, ENOTDIR},          {ERROR_NOT_ENOUGH_QUOTA, ENOMEM},
};

}  // namespace

// The handle still belongs to the descriptor: closing the descriptor closes it, so callers must
// not pass it to CloseHandle.
HANDLE osHandle(int handle) {
    // Answered here because the C runtime treats a negative descriptor as an invalid parameter and
    // calls its handler, which by default ends the process.
    if (handle < 0) return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(::_get_osfhandle(handle));
}

// A linear search of kTable. No row gives 0 and neither does the fallback, so even ERROR_SUCCESS,
// which has no row, comes back as EINVAL and a failure is not mistaken for success.
int errnoOf(DWORD error) {
    for (const ErrorPair& pair : kTable) {
        if (pair.system == error) return pair.crt;
    }
    return EINVAL;  // as the C runtime answers a system error it does not know
}

int noteSystemFailure(const char* call, DWORD error, const std::string& path) {
    return detail::noteFailure(call, errnoOf(error), path);
}

int noteSystemFailure(const char* call, DWORD error, int handle) {
    return detail::noteFailure(call, errnoOf(error), handle);
}

// Call this straight after the system call that failed: another Windows call in between may
// overwrite the thread's last error. A caller that must test the code first, as
// systemCreateTemporary does, reads it itself and uses noteSystemFailure.
int lastSystemFailure(const char* call, const std::string& path) {
    return noteSystemFailure(call, ::GetLastError(), path);
}

int lastSystemFailure(const char* call, int handle) { return noteSystemFailure(call, ::GetLastError(), handle); }

// Splits the offset into the two 32-bit halves Windows expects: 0x123456789 gives Offset
// 0x23456789 and OffsetHigh 1.
OVERLAPPED at(uint64_t offset) {
    // Zeroing everything leaves hEvent null; an indeterminate value there could be taken for an
    // event handle to signal.
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

}  // namespace vdl::platform::win
