// The two counts of a table: its live records and its data file's size.
#include "common/file_error.h"
#include "datafile/header_lock.h"
#include "datafile/record_counts.h"
#include "datafile/record_slots.h"
#include "platform/platform.h"

namespace vdl::datafile {

int32_t liveRecordCount(Drv_FCB* fcb, uint32_t* count) {
    // A file locked by another process still answers, from the header the
    // refresh read.
    refreshHeader(fcb, Refresh::Plain);
    *count = records::header(fcb).liveCount();
    return 0;
}

int32_t dataFileBytes(Drv_FCB* fcb, uint32_t* bytes) {
    int error = 0;
    const int64_t size = platform::fileSize(fcb->dataHandle, &error);
    if (size < 0) return fileError(error);
    *bytes = static_cast<uint32_t>(size);
    return 0;
}

}  // namespace vdl::datafile
