// The lazy end of a restore: a sequence restored after FILE_NEXT, FILE_PREV
// or FILE_SKIP is put back on its position just before the next such step,
// through the runtime's statements.
#include <cstdlib>
#include <string>

#include "driver/file_state.h"
#include "driver/state_statements.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::driver {

int32_t resynchronise(Drv_FCB* fcb, uint32_t code) {
    fileObject* file = fcb->fileObject;
    // Taken off the block first: the statements below come back into the
    // entry, which must not re-synchronise their FILE_NEXT or FILE_PREV.
    const std::string saved(reinterpret_cast<const char*>(fcb->resyncPosition), fcb->resyncPositionLength);
    std::free(fcb->resyncPosition);
    fcb->resyncPosition = nullptr;
    fcb->resyncPositionLength = 0;
    VdlKeyDecl* key = fcb->sequenceKey ? fcb->sequenceKey->keyObject : nullptr;
    const uint32_t options = fcb->runtimeOptions;

    statements::resetTo(file, key, saved);
    if (Vdl$ERRORCODE() == 0) {
        if (code == FILE_NEXT)
            Vdl$FILE_NEXT(file);
        else
            Vdl$FILE_PREV(file);
        if (Vdl$ERRORCODE() != 0) {
            statements::resetTo(file, key, saved);
        } else {
            // On the saved record the operation steps on from it; on another
            // (the saved one is gone) it starts at the one found.
            const std::string now = statements::position(file, key);
            if (now != saved) statements::resetTo(file, key, now);
        }
    }
    const int32_t error = Vdl$ERRORCODE();
    // The operation being re-synchronised keeps the runtime's options it
    // came with, not those of the statements run here.
    if (Drv_FCB* block = file->block) block->runtimeOptions = options;
    return error;
}

}  // namespace vdl::driver
