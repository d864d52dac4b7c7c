// Open file description locks (F_OFD_*): held per open, not per process, so
// two descriptors of one process exclude each other exactly as two
// processes do, and closing a descriptor drops only its own locks.
//
// Share modes are announced on bytes far above any real data: no file of
// ours comes near 2^62 bytes, and byte-range locks that callers ask for are
// refused when they reach this region.
//
//   offset          meaning of a lock held there
//   2^62 + 0        guard: write-locked for the moment an open checks and
//                   announces its share mode, so two opens never interleave
//   2^62 + 1        an open that reads
//   2^62 + 2        an open that writes
//   2^62 + 3        an open that denies reading to others
//   2^62 + 4        an open that denies writing to others
//
// Announcements are read locks: any number of opens may hold them, and a
// probe with a write lock (F_OFD_GETLK) finds whether any other open does.
//
// Owner marks sit 2^40 bytes higher, one byte per slot:
//
//   offset              meaning of a lock held there
//   2^62 + 2^40 + 0     the open that has the file locked (lock bit in the
//                       header) is alive
//   2^62 + 2^40 + n     the open that holds record n (held bit in its
//                       status) is alive; n runs from 1 to 2^32 - 1
//
// A mark is taken before its bit goes to disk and given back after the bit
// is cleared, so a bit on disk whose mark no open holds was left by an open
// that is gone: the system drops every lock of an open file description
// when its last descriptor closes, also when the process is killed. Marks
// are read locks (a write lock where the descriptor cannot read): a mark
// left by an open that lost its lock or hold to a crash recovery never
// keeps another open from marking the same slot.
#pragma once

#include <cstdint>

namespace vdl::platform::detail {

constexpr uint64_t kReservedBase = uint64_t{1} << 62;
constexpr uint64_t kGuardByte = kReservedBase + 0;
constexpr uint64_t kReadsByte = kReservedBase + 1;
constexpr uint64_t kWritesByte = kReservedBase + 2;
constexpr uint64_t kDeniesReadByte = kReservedBase + 3;
constexpr uint64_t kDeniesWriteByte = kReservedBase + 4;
constexpr uint64_t kOwnerMarkBase = kReservedBase + (uint64_t{1} << 40);
constexpr uint64_t kOwnerMarkSlots = uint64_t{1} << 32;

// The lock kinds a descriptor can take: a write lock needs a descriptor
// open for writing, a read lock one open for reading.
bool descriptorReads(int fd);
bool descriptorWrites(int fd);

// Sets (type F_RDLCK / F_WRLCK / F_UNLCK) a lock without waiting, or with
// waiting; answer 0 or errno.
int setLock(int fd, short type, uint64_t offset, uint64_t length, bool wait);
// True when an open other than `fd`'s holds any lock on the byte; false
// with *error set when the probe itself fails.
bool heldByOther(int fd, uint64_t offset, int* error);

}  // namespace vdl::platform::detail
