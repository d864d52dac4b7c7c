// The sequence state of a file as the fetch works on it: a copy taken from
// the file control block at the start of an operation and written back only
// when the operation succeeds, so a failed or peeking fetch leaves the
// stored position exactly as it was. The node copy of the position stays in
// the control block (a key-order pass reads it into its own node buffer and
// hands the buffer to store), and the position entry is written back only
// when the fetch changed it, so a file-order step copies no blocks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "keys/btree_search.h"
#include "keys/btree_store.h"
#include "keys/key_node.h"
#include "vdl/abi.h"

namespace vdl::keys {

// Bytes of the position entry buffer (record number + longest key value).
constexpr size_t kPositionEntryBytes = 250;

struct SequenceState {
    Drv_KCB* key = nullptr;  // key whose tree node/index and node copy refer to
    uint32_t record = 0;
    uint32_t node = 0;
    uint16_t index = 0;
    bool invalid = false;  // the key position must be found again by search

    static SequenceState load(const Drv_FCB* fcb);
    // Writes the state back; `nodeCopy` (512 bytes) replaces the control
    // block's node copy when given.
    void store(Drv_FCB* fcb, const uint8_t* nodeCopy = nullptr) const;

    const uint8_t* entry() const { return entry_.data(); }
    // The position entry for changing; marks it to be written back.
    uint8_t* editEntry() {
        entryChanged_ = true;
        return entry_.data();
    }

private:
    std::array<uint8_t, kPositionEntryBytes> entry_;
    bool entryChanged_ = false;
};

// The file is open so that other processes may write it.
bool sharedFile(const Drv_FCB* fcb);

// Brings the data file header up to date under the header lock (held to the
// end of the operation) for a shared file; nothing for any other. Throws the
// refresh's error.
void refreshShared(Drv_FCB* fcb);

// The bounds of a file-order sequence: 1 and the slot count when deleted
// records are visible, else the lowest and highest live records.
struct RecordBounds {
    uint32_t low = 0;
    uint32_t high = 0;
};
RecordBounds recordBounds(const Drv_FCB* fcb);

// The tree of an open key file, its header read from the file now. Throws
// Error(38) when the key file is not open.
FileNodeStore openTree(Drv_FCB* fcb, Drv_KCB* key);

// Entry length of a key (record number + key value).
size_t entryLengthOf(const Drv_KCB& key);

// A record is current in the file.
bool hasCurrentRecord(const Drv_FCB* fcb);

// Reads record n as the record layer does, with the direction marks given
// (forward +1, backward -1, none 0) set for this read only.
int32_t readMarked(Drv_FCB* fcb, uint32_t n, int direction);

}  // namespace vdl::keys
