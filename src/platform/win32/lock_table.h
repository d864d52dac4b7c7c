// What each handle holds of byte-range locks, kept here because Windows
// locks do not behave as POSIX ones: a second lock of a range the handle
// holds already is refused (or stacks, for shared locks), and an unlock
// must name exactly a range that was locked. The table lets a handle lock
// again what it holds and unlock what it does not hold, as on POSIX.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

namespace vdl::platform::win {

struct HandleLocks {
    std::set<std::pair<uint64_t, uint64_t>> ranges;  // (offset, length), exclusive
    std::set<uint32_t> marks;                         // owner mark slots, shared
};

struct LockTable {
    std::mutex mutex;
    std::unordered_map<int, HandleLocks> handles;
};

LockTable& lockTable();

// The byte of an owner mark's slot (lock_bytes.h).
uint64_t markByte(uint32_t slot);

}  // namespace vdl::platform::win
