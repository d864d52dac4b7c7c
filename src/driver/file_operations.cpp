#include "driver/file_operations.h"

#include "vdl/codes.h"

namespace vdl::driver::ops {

int32_t openFile(Drv_FCB*, uint32_t) { return VDL_E_NOT_SERVED; }
int32_t closeFile(Drv_FCB*) { return 0; }
int32_t createFile(Drv_FCB*) { return VDL_E_NOT_SERVED; }
int32_t lockFile(Drv_FCB*) { return VDL_E_NOT_SERVED; }
int32_t liveRecords(Drv_FCB*, uint32_t*) { return VDL_E_NOT_SERVED; }

int32_t buildAllKeys(Drv_FCB*) { return VDL_E_NOT_SERVED; }
int32_t buildKey(Drv_FCB*, Drv_KCB*) { return VDL_E_NOT_SERVED; }
int32_t buildIndex(Drv_FCB*, Drv_KCB*, const char*) { return VDL_E_NOT_SERVED; }
int32_t pack(Drv_FCB*) { return VDL_E_NOT_SERVED; }

int32_t position(Call&) { return VDL_E_NOT_SERVED; }
int32_t operation(Call&) { return VDL_E_NOT_SERVED; }

}  // namespace vdl::driver::ops
