// The driver's private state bits of an open file (Drv_FCB::fileFlags).
// Close clears all of them.
#pragma once

#include <cstdint>

namespace vdl::datafile {

constexpr uint32_t kFlagCurrentValid = 0x01;       // current record is valid
constexpr uint32_t kFlagForward = 0x02;            // fetch moving forward
constexpr uint32_t kFlagBackward = 0x04;           // fetch moving backward
constexpr uint32_t kFlagFlushWrites = 0x08;        // flush after every write (clear: stream mode)
constexpr uint32_t kFlagHeaderDirty = 0x10;        // header must be rewritten
constexpr uint32_t kFlagHoldArmed = 0x20;          // next read holds its record
constexpr uint32_t kFlagLockedHere = 0x40;         // file locked by this process
constexpr uint32_t kFlagShared = 0x80;             // other processes may write
constexpr uint32_t kFlagReadOnly = 0x100;          // opened for reading only
constexpr uint32_t kFlagInTransaction = 0x200;     // part of the running transaction
constexpr uint32_t kFlagSkipMemo = 0x400;          // skip memos on the next read
constexpr uint32_t kFlagMemoUnread = 0x800;        // memos not read for the current record
constexpr uint32_t kFlagHeaderLockHeld = 0x1000;   // header lock byte held
constexpr uint32_t kFlagWatch = 0x2000;            // watch armed
constexpr uint32_t kFlagShowDeleted = 0x4000;      // deleted records visible
constexpr uint32_t kFlagReseek = 0x8000;           // key position must be searched again
constexpr uint32_t kFlagIgnoreCorruptions = 0x10000;  // no key entry-count check at open
constexpr uint32_t kFlagMaintainTime = 0x20000;    // stamp the header on every change

}  // namespace vdl::datafile
