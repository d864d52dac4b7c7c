/*
 * Answers VDL_E_NOT_SERVED to position, sequence and current-position calls, reading none of their
 * arguments.
 */
#include "keys/sequence.h"

#include "vdl/codes.h"

namespace vdl::keys {

int32_t positionOperation(driver::Call&) { return VDL_E_NOT_SERVED; }
int32_t sequenceOperation(driver::Call&) { return VDL_E_NOT_SERVED; }
int32_t currentPosition(Drv_FCB*, std::string&) { return VDL_E_NOT_SERVED; }

}  // namespace vdl::keys
