// The system's side of reads, writes, size, truncation, flushing, changes
// to names, byte-range locks and temporary files: one set per system
// (file_io.cpp, file_sync.cpp, file_ops.cpp, byte_lock.cpp and
// temp_file.cpp here, the files of the same names under win32/ on
// Windows). file_calls.cpp, name_changes.cpp, range_locks.cpp and
// temporary.cpp run the test seams and the checks that are the same
// everywhere and then call these; nothing outside src/platform includes
// this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace vdl::platform::detail {

// False when the handle stands for no open file of the system (answered as
// kEBADF before anything is noted); on POSIX always true, as the calls
// themselves report a closed descriptor.
bool systemHandleOpen(int handle);

// The transfer itself, going on over interruptions and partial transfers;
// the range is known to fit in a signed 64-bit offset.
IoResult systemRead(int handle, void* buffer, size_t length, uint64_t offset);
IoResult systemWrite(int handle, const void* buffer, size_t length, uint64_t offset);
// The size, or -1 with *error (when given) set; *error is 0 on success.
int64_t systemSize(int handle, int* error);
int systemTruncate(int handle, uint64_t length);
// Asks that the handle's data reach the disk; 0 or the callers' number.
int systemFlush(int handle);
// Asks that the entries of `directory` reach the disk; 0 or the callers'
// number.
int systemSyncDirectory(const std::string& directory);

// Remove, rename (never over a file that is there: kEACCES) and replace in
// one step, on system paths; 0 or the callers' number.
int systemRemove(const std::string& target);
int systemRename(const std::string& source, const std::string& target);
int systemReplace(const std::string& source, const std::string& target);

// Locks a valid range (below the reserved bytes) without waiting: 0,
// kEACCES when another handle holds any of it, or another callers' number.
// Unlocking what is not held is no error.
int systemLockRange(int handle, uint64_t offset, uint64_t length);
int systemUnlockRange(int handle, uint64_t offset, uint64_t length);

// Creates a new file, read-write and denying nothing, under a name no one
// else holds in `directory`, ending with `suffix` (checked already); the
// handle, or -1 with *error (when given) set.
int systemCreateTemporary(const std::string& directory, const std::string& suffix, std::string* createdPath,
                          int* error);

}  // namespace vdl::platform::detail
