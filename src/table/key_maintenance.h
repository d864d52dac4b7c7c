// Keeping every key of a table current as records are read and written.
//
// The record layer calls these: after a read, refreshCurrentEntries; before
// an add or change writes anything, duplicateTest; after the slot is
// written, maintainKeys. Each key control block's currentEntry holds the
// entry of the record as it was last read or written, which is what a
// change compares against and what a delete removes.
#pragma once

#include <cstdint>

#include "common/call.h"
#include "vdl/abi.h"

namespace vdl::keys {

enum class KeyWrite { Add, Change, Delete };

// Builds every key's current entry from the record buffer for the current
// record (`blank`: the record was read while deleted and gets the blank
// entry), with the null marks of keys that leave null entries out.
void refreshCurrentEntries(Drv_FCB* fcb, bool blank);
// 40 when the record buffer would duplicate an entry of a unique key (for
// a change, the record's own entry does not count); writes nothing.
int32_t duplicateTest(Drv_FCB* fcb, KeyWrite kind);
// Updates every key file for the write just done to fcb->currentRecord;
// `revived`: a deleted record came back and has no old entries. Sets
// *anyChanged when a key file changed.
int32_t maintainKeys(Drv_FCB* fcb, KeyWrite kind, bool revived, bool* anyChanged);

// The duplicate test of one key: *duplicate set when the record buffer's
// value of a unique key is already filed under another record (`putForm`:
// the current record's own value does not count). Keys that allow
// duplicates, indexes and keys whose file is not open never duplicate.
// Answers 0 or the error of reading the key file.
int32_t findDuplicate(Drv_FCB* fcb, Drv_KCB& key, bool putForm, bool* duplicate);

// FILE_PUTfl: writes the record buffer and memo buffers over record n as a
// change of that record. When n cannot be read, the record current before
// is read again, the buffers are put back and the read's error answered.
int32_t putRecordByNumber(Drv_FCB* fcb, uint32_t n);

// FILE_DUPLICATEf, FILE_DUPLICATEk, FILE_PUTfl.
int32_t keyOperation(driver::Call& call);

}  // namespace vdl::keys
