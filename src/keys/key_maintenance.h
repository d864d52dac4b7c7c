// Keeping every key of a table current as records are read and written.
//
// The record layer calls these: after a read, refreshCurrentEntries; before
// an add or change writes anything, duplicateTest; after the slot is
// written, maintainKeys. Each key control block's currentEntry holds the
// entry of the record as it was last read or written, which is what a
// change compares against and what a delete removes.
#pragma once

#include <cstdint>

#include "driver/call.h"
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

// FILE_DUPLICATEf, FILE_DUPLICATEk, FILE_PUTfl.
int32_t keyOperation(driver::Call& call);

}  // namespace vdl::keys
