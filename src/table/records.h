// Record input and output: reading a record by number, and the writes that
// add, append, change and delete records, with holding and watching.
#pragma once

#include <cstdint>

#include "common/call.h"
#include "datafile/record_counts.h"
#include "vdl/abi.h"

namespace vdl::datafile {

enum class RecordWrite { Add, Append, Change, Delete };

// Reads record n and makes it current: fills the record buffer, the memo
// buffer and every key's current entry. The fileFlags direction marks
// (forward/backward) let a read pass over deleted records.
int32_t readRecord(Drv_FCB* fcb, uint32_t n);
// FILE_GETfl: refreshes the header, then reads record n (0 clears the
// current record and answers 35).
int32_t getRecord(Drv_FCB* fcb, uint32_t n);
int32_t writeRecord(Drv_FCB* fcb, RecordWrite kind);

// FILE_ADD, FILE_APPEND, FILE_PUT, FILE_DELETE, FILE_GETfl, FILE_REGETf,
// FILE_REGETk, FILE_POINTERf, FILE_WATCH, FILE_HOLDf, FILE_HOLDfi,
// FILE_RELEASE, FILE_RECORDSf, FILE_BYTES, FILE_SKIPMEMO.
int32_t recordOperation(driver::Call& call);

}  // namespace vdl::datafile
