/*
 * Answers VDL_E_NOT_SERVED to every record operation here without touching the arguments, so
 * liveRecordCount leaves the caller's count as it was.
 */
#include "datafile/records.h"

#include "vdl/codes.h"

namespace vdl::datafile {

int32_t readRecord(Drv_FCB*, uint32_t) { return VDL_E_NOT_SERVED; }
int32_t getRecord(Drv_FCB*, uint32_t) { return VDL_E_NOT_SERVED; }
int32_t writeRecord(Drv_FCB*, RecordWrite) { return VDL_E_NOT_SERVED; }
int32_t liveRecordCount(Drv_FCB*, uint32_t*) { return VDL_E_NOT_SERVED; }
int32_t recordOperation(driver::Call&) { return VDL_E_NOT_SERVED; }

}  // namespace vdl::datafile
