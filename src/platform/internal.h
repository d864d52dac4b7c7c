// Helpers shared by the platform sources; nothing outside src/platform
// includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vdl::platform::detail {

// The whole content of an open file as the system has it, read past any
// hold and any access check (for the power-loss model). Empty when it
// cannot be read.
std::vector<uint8_t> readRawContent(int handle);

// Record the failure of `call` (lastFailure) and answer the callers' number
// for it, never 0, so that a failure is never taken for success: failed
// takes errno as the failing call left it; noteFailure takes an errno;
// noteError takes a number in the callers' numbering (injected faults,
// refusals worked out here) and answers it unchanged; the noteFailure with
// both takes the errno the system gave and the number the call answers for
// it. A handle stands for the file it was opened on.
int failed(const char* call, const std::string& path);
int failed(const char* call, int handle);
int noteFailure(const char* call, int osErrno, int error, const std::string& path);
int noteFailure(const char* call, int osErrno, const std::string& path);
int noteFailure(const char* call, int osErrno, int handle);
int noteError(const char* call, int error, const std::string& path);
int noteError(const char* call, int error, int handle);

// The access an open asked for, kept per handle so that a handle opened for
// reading refuses writes even where the descriptor itself could write (see
// shared_open.cpp for why descriptors are opened for reading and writing).
enum Access : uint8_t { kAccessRead = 1, kAccessWrite = 2 };
// The access (`openFlags & 3`) and the denials (`shareFlags`) an open asks
// for, as Access bits (open_flags.cpp); false when either is none of ours.
bool decodeOpenFlags(uint32_t openFlags, uint32_t shareFlags, uint8_t* access, uint8_t* denies);
// `sole`: the open denies writing to every other open of the file (this
// process's too), so that only this handle's own calls change its size.
void rememberAccess(int handle, uint8_t access, const std::string& path, bool sole = false);
void forgetAccess(int handle);
// The size of a sole handle's file as its own writes and truncations left
// it, learnt from the first size asked: knownSize answers false when it is
// not known (or the handle is not sole); noteSize records a size the system
// gave or a truncation made; noteWritten a write of `bytes` at `offset`;
// forgetSize a call that failed (the size is asked again).
bool knownSize(int handle, int64_t* size);
void noteSize(int handle, int64_t size);
void noteWritten(int handle, uint64_t offset, size_t bytes);
void forgetSize(int handle);
// True when the handle was not opened by us or was opened with `access`.
bool allows(int handle, uint8_t access);
// The file the handle was opened on; empty when it was not opened by us.
std::string pathOf(int handle);

// The directory part of `path` ("." when it has none), and the last
// component.
std::string directoryOf(const std::string& path);
std::string lastComponent(const std::string& path);

// Write fault injection: what the next writeAt has to do.
struct WriteFault {
    bool fire = false;
    int error = 0;
    size_t shortBy = 0;
};
WriteFault nextWriteFault();

// Counts one step that changes files, shows it to the test's step hook and
// ends the process when it is the armed crash point (fault::killAtStep).
void crashPoint(fault::Step step);
void clearCrashPoint();

}  // namespace vdl::platform::detail

namespace vdl::platform::detail {

// Checks that an open of `fd` reading and/or writing (`access`, Access bits)
// and denying `denies` (Access bits) agrees with every other open of the
// file, and announces it. Answers 0 or kEACCES (or another error of the
// lock calls). The announcement lasts until the descriptor is closed.
int claimShareMode(int fd, uint8_t access, uint8_t denies);

}  // namespace vdl::platform::detail

// ---- Seams of the transaction journal ----
#include "platform/platform.h"

namespace vdl::platform::detail {

// Held writes (write_hold.cpp): each answers true when it served the call
// from what a held handle holds; false lets the call go to the file.
bool heldRead(int handle, void* buffer, size_t length, uint64_t offset, IoResult* result);
bool heldWrite(int handle, const void* buffer, size_t length, uint64_t offset, IoResult* result);
bool heldSize(int handle, int64_t* size, int* error);
bool heldTruncate(int handle, uint64_t length, int* result);
bool heldFlush(int handle);
// Before a range of the handle is unlocked, or the handle closed: what it
// holds is written out by its holder first (closing also stops holding).
void beforeUnlock(int handle);
void beforeClose(int handle);

// Power-loss recorder (power_loss.cpp): told of every change before it is
// made (the power may fail there) and of every flush or directory sync
// before (done false) and after (done true) it succeeded.
bool powerRecording();
void noteOpen(int handle, const std::string& path, bool existed);
void noteClose(int handle);
void noteWrite(int handle, const void* buffer, size_t length, uint64_t offset);
void noteTruncate(int handle, uint64_t length);
void noteFlush(int handle, bool done);
void noteDirectorySync(const std::string& directory, bool done);
void noteRemove(const std::string& path);

// One more call that asks for data to reach the disk (sync_count.cpp);
// whether tests asked that the system not be asked.
void countSync();
bool syncsSkipped();

// The error an armed fault gives this call, or 0 (call_faults.cpp).
int callFault(fault::Call call);

}  // namespace vdl::platform::detail
