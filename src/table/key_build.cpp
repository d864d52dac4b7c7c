#include "table/key_build.h"

#include "vdl/codes.h"

namespace vdl::table {

int32_t buildAllKeys(Drv_FCB*) { return VDL_E_NOT_SERVED; }
int32_t buildKey(Drv_FCB*, Drv_KCB*) { return VDL_E_NOT_SERVED; }
int32_t buildIndex(Drv_FCB*, Drv_KCB*, const char*) { return VDL_E_NOT_SERVED; }

}  // namespace vdl::table
