#include "driver/operation_end.h"

namespace vdl::datafile {

void endOperation(Drv_FCB* fcb) { fcb->currentOp = 0; }

}  // namespace vdl::datafile
