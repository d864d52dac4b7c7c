/*
 * Arms a watch on a shared file; the flag is set only once the image buffer exists.
 */
#include "datafile/record_watch.h"

#include <cstdlib>

#include "vdl/codes.h"

namespace vdl::datafile {

int32_t armWatch(Drv_FCB* fcb) {
    if (!(fcb->fileFlags & VDL_FF_SHARED)) return 0;
    if (fcb->watchCopy == nullptr) {
        // Released with the file's other blocks.
        fcb->watchCopy = static_cast<uint8_t*>(std::calloc(fcb->recordLength != 0 ? fcb->recordLength : 1, 1));
        if (fcb->watchCopy == nullptr) return VDL_E_NO_MEMORY;
    }
    fcb->fileFlags |= VDL_FF_WATCH_NEXT;
    return 0;
}

}  // namespace vdl::datafile
