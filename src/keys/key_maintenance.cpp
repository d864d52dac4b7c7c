/*
 * Accepts key maintenance calls without touching a key: no duplicate and no change is reported,
 * and keyOperation answers VDL_E_NOT_SERVED.
 */
#include "keys/key_maintenance.h"

#include "vdl/codes.h"

namespace vdl::keys {

void refreshCurrentEntries(Drv_FCB*, bool) {}
int32_t duplicateTest(Drv_FCB*, KeyWrite) { return 0; }
int32_t maintainKeys(Drv_FCB*, KeyWrite, bool, bool* anyChanged) {
    if (anyChanged) *anyChanged = false;
    return 0;
}
int32_t keyOperation(driver::Call&) { return VDL_E_NOT_SERVED; }

}  // namespace vdl::keys
