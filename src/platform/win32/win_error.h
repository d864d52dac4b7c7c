// Helpers of the Windows platform files; nothing outside src/platform/win32
// includes this header.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vdl::platform::win {

// The system handle behind a handle of ours (a C runtime descriptor), or
// INVALID_HANDLE_VALUE.
HANDLE osHandle(int handle);

// A system error (GetLastError) in the C library's errno numbering, which on
// this system is also the callers' numbering: ERROR_SHARING_VIOLATION and
// ERROR_LOCK_VIOLATION become EACCES, as the C runtime's own calls answer.
int errnoOf(DWORD error);

// Records the failure of `call` with the system error and answers the
// callers' number for it (never 0).
int noteSystemFailure(const char* call, DWORD error, const std::string& path);
int noteSystemFailure(const char* call, DWORD error, int handle);
// The same with GetLastError() read first.
int lastSystemFailure(const char* call, const std::string& path);
int lastSystemFailure(const char* call, int handle);

// An OVERLAPPED that places a call at a 64-bit offset.
OVERLAPPED at(uint64_t offset);

// Forgets what byte_lock.cpp and owner_mark.cpp keep of a handle's locks,
// after taking them off the file; called before the handle is closed.
void dropLocks(int handle);
// Takes a handle's locks off the file, keeping what it holds in mind, and
// takes them again (on the file the handle then refers to): for a handle
// that is opened again on its file (file_ops.cpp).
void suspendLocks(int handle);
void resumeLocks(int handle);

// What an open asked of the system (shared_open.cpp, temp_file.cpp), kept
// per handle so that the handle can be opened again the same way.
struct OpenRequest {
    DWORD desired = 0;
    DWORD sharing = 0;
};
void rememberRequest(int handle, OpenRequest request);
void forgetRequest(int handle);
// Every open handle of ours, with its request.
std::vector<std::pair<int, OpenRequest>> openRequests();

}  // namespace vdl::platform::win
