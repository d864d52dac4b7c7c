/*
 * Secures the old bytes before each write, in the transaction's log or else in the open
 * operation's undo images; if that fails, the file is not touched.
 */
#include "journal/journal_write.h"

#include <cinttypes>
#include <cstdio>

#include "common/file_error.h"
#include "journal/operation_undo.h"
#include "journal/transaction.h"
#include "journal/written_files.h"
#include "platform/platform.h"
#include "vdl/runtime.h"

namespace vdl::journal {

int32_t write(Drv_FCB* fcb, int handle, const void* buffer, size_t length, uint64_t offset, const void* current) {
    if (length == 0) {
        char text[0x50];
        std::snprintf(text, sizeof text, "ERROR - TRUNCATING FILE AT %" PRIu64, offset);
        Vdl$rterr(0, text);  // throws: the operation does not go on
    }
    // A null fcb counts as outside any transaction, so only the operation undo can cover its
    // write.
    const bool inTransaction = fcb && (fcb->fileFlags & VDL_FF_IN_TRANSACTION) && running();
    if (inTransaction) {
        if (int32_t err = captureBeforeImage(fcb, handle, offset, length)) return err;
    } else if (undo::keeping()) {
        if (int32_t err = undo::keep(handle, offset, length, static_cast<const uint8_t*>(current))) return err;
    }
    // Flushed at the operation's end; a transaction's files at its commit.
    if (fcb && (fcb->fileFlags & VDL_FF_FLUSH_EACH) && !inTransaction) written::note(handle);
    platform::IoResult r = platform::writeAt(handle, buffer, length, offset);
    if (r.bytes == length) return 0;
    // While an operation is open, the first code passed here is remembered, so undo::finish puts
    // the images back even if the caller ends with 0.
    return undo::failed(r.error != 0 ? fileError(r.error) : VDL_E_SHORT_WRITE);
}

}  // namespace vdl::journal
