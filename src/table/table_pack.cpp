#include "table/table_pack.h"

#include "vdl/codes.h"

namespace vdl::table {

int32_t packTable(Drv_FCB*) { return VDL_E_NOT_SERVED; }
int32_t packRecords(Drv_FCB*) { return VDL_E_NOT_SERVED; }

}  // namespace vdl::table
