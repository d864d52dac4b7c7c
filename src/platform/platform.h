// The driver's only way to the operating system. Everything the driver does
// with files, locks, clocks and code pages goes through these functions, so
// that tests can inject faults in one place.
//
// Open and share flags use the numbering the driver's callers expect:
//   open flags:  0x0000 read only, 0x0001 write only, 0x0002 read/write,
//                0x0100 create, 0x0200 truncate, 0x0400 exclusive create,
//                0x8000 binary (no effect here)
//   share flags: 0x10 deny all, 0x20 deny write, 0x30 deny read,
//                0x40 deny none (0 counts as deny none)
// Errors are C library error numbers in the numbering those callers know
// (1..18 as given by crtError); anything else is reported as a number of 19
// or more, which callers turn into 5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vdl/os_failure.h"

namespace vdl::platform {

constexpr uint32_t kOpenRead = 0x0000;
constexpr uint32_t kOpenWrite = 0x0001;
constexpr uint32_t kOpenReadWrite = 0x0002;
constexpr uint32_t kOpenCreate = 0x0100;
constexpr uint32_t kOpenTruncate = 0x0200;
constexpr uint32_t kOpenExclusive = 0x0400;
constexpr uint32_t kOpenBinary = 0x8000;

constexpr uint32_t kDenyAll = 0x10;
constexpr uint32_t kDenyWrite = 0x20;
constexpr uint32_t kDenyRead = 0x30;
constexpr uint32_t kDenyNone = 0x40;

// C library error numbers (the callers' numbering).
constexpr int kENOENT = 2;
constexpr int kEIO = 5;
constexpr int kEBADF = 9;
constexpr int kEAGAIN = 11;
constexpr int kENOMEM = 12;
constexpr int kEACCES = 13;
constexpr int kEEXIST = 17;
constexpr int kEINVAL = 22;
constexpr int kENOSPC = 28;

// Maps an errno value of this system to the callers' numbering, and back
// (a number with no errno of its own answers EIO).
int crtError(int posixErrno);
int nativeErrno(int error);

// The last call of this thread that failed: the system's errno (0 when no
// call failed since clearLastFailure), the callers' number the call
// answered, what was asked ("open", "create", "read", "write", "size",
// "truncate", "flush", "sync directory", "close", "remove", "rename",
// "replace", "copy", "lock", "unlock", "temporary"; "share" when another
// open's share mode refused an open) and the file (empty when a handle was
// not opened here). Every function below that fails sets it, faults that
// tests inject included; a call that succeeds leaves it as it is. The
// driver clears it when a program's call comes in, so after the call it
// tells what the system refused during that call.
struct Failure {
    int osErrno = 0;
    int error = 0;
    const char* call = "";
    std::string path;
};
Failure lastFailure();
void clearLastFailure();
// lastFailure in the form the driver library exports (vdl/os_failure.h):
// 1 and *out filled when a call failed, else 0 and *out cleared.
int32_t copyLastFailure(VdlOsFailure* out);

struct IoResult {
    size_t bytes = 0;  // bytes transferred
    int error = 0;     // C library error number, 0 on success
};

// Opens with share-mode emulation: a second open whose access or share mode
// conflicts with an open that exists (in any process) fails with kEACCES.
// Answers the handle (>= 0) or -1 with *error set. A handle keeps to the
// access it asked for (a write through a read-only handle answers kEBADF);
// truncation happens only once the share check has passed. Share modes and
// locks belong to the open, not the process: a forked child that keeps a
// copy of the handle keeps them alive until it closes it too.
int openShared(const std::string& path, uint32_t openFlags, uint32_t shareFlags, int* error);
int closeHandle(int handle);

IoResult readAt(int handle, void* buffer, size_t length, uint64_t offset);
IoResult writeAt(int handle, const void* buffer, size_t length, uint64_t offset);
// File size, or -1 with *error set.
int64_t fileSize(int handle, int* error);
int truncateFile(int handle, uint64_t length);
// Data of the file reaches the disk (fdatasync).
int flushFile(int handle);
// The directory that holds `path` reaches the disk (after create or rename).
int syncDirectoryOf(const std::string& path);

// Byte-range locks between processes and handles (open file description
// locks). tryLock answers 0 or a C library error (kEACCES when held).
// Locking again a range the same handle holds succeeds. A zero length, or a
// range reaching 2^62 (where share modes are kept), answers kEINVAL.
int tryLockRange(int handle, uint64_t offset, uint64_t length);
int unlockRange(int handle, uint64_t offset, uint64_t length);

// Owner marks (owner_mark.cpp): a handle that sets a lock bit or held bit
// on disk marks the slot as its own for as long as the bit stands; the mark
// goes with the handle, so when the process dies, however it dies, the
// mark is gone. Slot 0 is the file lock, slot n the hold of record n. Two
// handles of one process see each other's marks as two processes do.
constexpr uint32_t kFileLockSlot = 0;
// Marks the slot; marking it again is no trouble, and other handles may
// mark the same slot. 0 or a C library error.
int holdOwnerMark(int handle, uint32_t slot);
int releaseOwnerMark(int handle, uint32_t slot);
// Gives back the handle's marks of every record slot (1 and up).
int releaseRecordMarks(int handle);
// True when a handle other than `handle` (in this process or another)
// marks the slot. A probe that fails answers true with *error set: an
// owner that cannot be seen is taken to be alive.
bool ownerMarkLive(int handle, uint32_t slot, int* error);

// `path` with every "\" turned into "/": names written on other systems
// separate directories with "\". Every function here that takes a path
// applies it.
std::string nativePath(const std::string& path);
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
int removeFile(const std::string& path);
// Never replaces an existing `to`: that answers kEACCES.
int renameFile(const std::string& from, const std::string& to);
// Puts `from` in the place of `to` in one step, replacing `to` when it
// exists: whatever happens meanwhile, `to` names either the old file or the
// new one, never neither. Both must lie on one file system. Sync the
// directory afterwards to make the step durable.
int replaceFile(const std::string& from, const std::string& to);
// Replaces an existing `to`; a copy of a file onto itself answers kEACCES.
int copyFile(const std::string& from, const std::string& to);
// When `path` does not exist but one name in its directory matches it
// without regard to case, answers that name; otherwise `path` itself.
std::string resolveCaseInsensitive(const std::string& path);
// Creates a new, uniquely named file next to `nearPath` (same directory)
// with the given suffix, open for reading and writing; the name goes to
// *createdPath. Answers the handle or -1 with *error set.
int createTemporary(const std::string& nearPath, const std::string& suffix, std::string* createdPath, int* error);
// The same for a file that will be renamed into a table's place: its mode
// is then what a new file gets from open(2) with 0666 and the umask.
int createForPlacing(const std::string& nearPath, const std::string& suffix, std::string* createdPath, int* error);
// The directory for temporary files of this process: TMPDIR when it names a
// directory, else /tmp.
std::string temporaryDirectory();

// Monotonic clock in hundredths of a second; monotonic milliseconds.
uint32_t clockHundredths();
uint32_t tickMilliseconds();
void sleepMilliseconds(uint32_t ms);
// Path of the running executable.
std::string executablePath();

// Libraries loaded while running (system_services.cpp): dlopen or
// LoadLibraryA. loadLibrary answers the library or null with a description
// in *error; librarySymbol an exported address or null.
void* loadLibrary(const std::string& path, std::string* error);
void* librarySymbol(void* library, const char* name);
void unloadLibrary(void* library);

// Windows of the system, where there are any: the program's active window
// (null when it has none, and always on POSIX), and posting a message to a
// window; false when `window` is not a window of the system.
void* activeSystemWindow();
bool postToSystemWindow(void* window, uint32_t message, uintptr_t wParam, uintptr_t lParam);

// Opens a file for appending (created when missing), every write going to
// its end in one step, whichever process writes: a C library descriptor
// for write(), or -1.
int openForAppending(const std::string& path);

// Code page 437 <-> 1252, in place, length kept.
void oemToAnsi(char* text, size_t length);
void ansiToOem(char* text, size_t length);
// The character (Unicode code point) of byte `b` in code page 437, and in
// code page 1252, where the five bytes the page leaves undefined answer 0.
char16_t oemCodePoint(unsigned char b);
char16_t ansiCodePoint(unsigned char b);

// Test-only fault injection for writes: the n-th write from now (1 = the
// next) fails with `error`, or, with shortBy > 0, writes that many bytes
// less and reports success for what it wrote. Counting covers writeAt only.
// With `andAfter`, every later write fails the same way too (a disk that
// stays full or broken) until the next failWrite or clear.
namespace fault {
void failWrite(uint32_t nth, int error = kEIO, size_t shortBy = 0, bool andAfter = false);
void clear();
uint32_t writesSeen();  // writes counted since the last failWrite/clear

// Test-only crash points: the n-th step that changes files from now (1 =
// the next) is not carried out; the process ends at once with SIGKILL, as
// a power cut would stop it between two steps. Steps are writeAt,
// truncateFile, flushFile, syncDirectoryOf, removeFile, renameFile and
// replaceFile, counted in every thread. clear() disarms it too.
void killAtStep(uint32_t nth);
uint32_t stepsSeen();  // steps counted since the last killAtStep/clear
// The same steps shown to a test before each is carried out, in the thread
// that makes it (the hook may change files itself; its own steps are not
// shown again). Null removes it; clear() does not.
enum class Step : uint8_t { Write, Truncate, Flush, SyncDirectory, Remove, Rename, Replace };
using StepHook = void (*)(Step step, void* context);
void setStepHook(StepHook hook, void* context);
}  // namespace fault

}  // namespace vdl::platform

// ---- Seams of the transaction journal ----
namespace vdl::platform {

// `path` as a full name from the root, taken from the current directory
// when relative; "." and empty components are dropped. Empty when the
// current directory cannot be had.
std::string fullPath(const std::string& path);

// Calls so far that asked for data to reach the disk: flushFile and
// syncDirectoryOf (a held handle's flush asks for nothing).
uint64_t syncCalls();

// Writes held in memory until their holder lets them go (write_hold.cpp).
// While a handle is held, writeAt and truncateFile of it are kept in
// memory in the order they came, readAt and fileSize of it answer as if
// they had been made, and flushFile of it does nothing: the holder makes
// the file durable itself. closeHandle, and unlockRange (after which other
// processes may read), first ask the holder to write out what is held.
namespace held {
void start(int handle);
// Held by pages of `pageSize` bytes instead of in order: for files written
// again and again at the same places (a key file's header and nodes), so
// that the memory and every read stay small however many writes there
// are. A truncation is not held: it cuts the file and the held bytes past
// it.
void startPaged(int handle, size_t pageSize);
bool started(int handle);
bool pending(int handle);  // holds changes not written out yet
size_t pendingSize(int handle);  // memory the held changes take, about
// Makes the held changes of `handle` in the file, in order; the handle
// stays held. 0, or the error of the first that failed (the rest are
// dropped).
int writeOut(int handle);
// The same end state, written in file-offset order with overlapping and
// adjacent changes merged into one write each (in the order they came when
// a truncation is among them). A failed write keeps everything held.
int writeOutInOrder(int handle);
void drop(int handle);  // forgets the held changes, writing nothing
void stop(int handle);  // no longer held; what it still held is dropped
// The file itself, beneath what is held.
IoResult readBeneath(int handle, void* buffer, size_t length, uint64_t offset);
int64_t sizeBeneath(int handle, int* error);
void setWriteOutRequest(void (*request)(int handle));
}  // namespace held

// Test-only: a simulated loss of power (power_loss.cpp). After record,
// every change to a file under `root` is remembered until it is durable (a
// write or truncation until the file is flushed, a creation or removal
// until the directory is synced). At the power failure each change not
// durable is undone (Keep::None), undone or kept at random (Keep::Some:
// whole calls, drawn from `seed`) or kept (Keep::All: the process alone
// dies), or kept but for the last write, of which only the sectors (512
// bytes) before a boundary drawn from `seed` reach the disk (Keep::Torn: a
// write torn by the cut; none of it, for a write within one sector), and
// the process ends at once with _exit(exitCode). failAt arms it
// for the n-th step from now (1 = the next write, truncation, flush,
// directory sync or removal under root), which is not carried out.
namespace power {
enum class Keep : uint8_t { None, Some, All, Torn };
void record(const std::string& root);
void failAt(uint64_t nth, uint64_t seed, Keep keep, int exitCode);
[[noreturn]] void failNow(uint64_t seed, Keep keep, int exitCode);
uint64_t eventsSeen();
}  // namespace power

// Test-only faults of the calls besides writes (call_faults.cpp): the n-th
// call of the kind from now fails with `error`, and with `andAfter` every
// later call of the kind as well. Counted per kind over the process;
// clearCalls disarms all (fault::clear does not). Rename covers renameFile
// and replaceFile.
namespace fault {
enum class Call : uint8_t { Flush, Truncate, Remove, SyncDirectory, Create, Rename };
void failCall(Call call, uint32_t nth, int error = kEIO, bool andAfter = false);
uint32_t callsSeen(Call call);
void clearCalls();
// Test-only: flushFile and syncDirectoryOf do everything but ask the
// system (counted, seen by the power-loss model and by faults), for tests
// whose crashes the model simulates and that need no real disk sync.
void skipSyncs(bool skip);
}  // namespace fault

}  // namespace vdl::platform
