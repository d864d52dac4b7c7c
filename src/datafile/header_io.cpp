/*
 * Moves the 85-byte header between disk and headerCopy, converting owner files with the file's
 * scramble word on the way. Other code edits headerCopy through DataHeader and then calls
 * writeHeader to store it.
 */
#include "datafile/header_io.h"

#include <cstring>

#include "datafile/data_header.h"
#include "datafile/slot_window.h"
#include "journal/journal_write.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::datafile {

bool fileHasOwner(const Drv_FCB& fcb) { return fcb.ownerString != nullptr; }

int32_t readHeader(Drv_FCB* fcb) {
    // A header read afresh (open, a shared file's refresh) starts without
    // any read-ahead of slots.
    records::dropSlotWindow(fcb);
    uint8_t bytes[kHeaderSize];
    platform::IoResult r = platform::readAt(fcb->dataHandle, bytes, kHeaderSize, 0);
    if (r.error != 0 || r.bytes != kHeaderSize) return VDL_E_BAD_HEADER;
    int32_t err = headerFromDisk(bytes, fileHasOwner(*fcb), fcb->scrambleWord);
    std::memcpy(fcb->headerCopy, bytes, kHeaderSize);
    return err;
}

int32_t writeHeader(Drv_FCB* fcb, bool stamp) {
    // Returns before stamping, so headerCopy and the dirty flag stay as they were.
    if (fcb->fileFlags & VDL_FF_READ_ONLY) return 0;
    if (stamp) {
        DataHeader h = DataHeader::decode(fcb->headerCopy);
        h.changeTime = Vdl$CLOCK();
        h.changeDate = Vdl$TODAY();
        h.encode(fcb->headerCopy);
    }
    // Converted into a separate buffer so that headerCopy stays in the form DataHeader::decode
    // expects.
    uint8_t out[kHeaderSize];
    headerToDisk(fcb->headerCopy, fileHasOwner(*fcb), fcb->scrambleWord, out);
    int32_t err = journal::write(fcb, fcb->dataHandle, out, kHeaderSize, 0);
    // After a failed write the flag stays set, so the header still counts as unsaved.
    if (err == 0) fcb->fileFlags &= ~VDL_FF_HEADER_DIRTY;
    return err;
}

}  // namespace vdl::datafile
