/*
 * Finds a record's slot from the header copy, reads its prefix, writes into it, and converts
 * record data between stored and program form. Positions are only as current as fcb->headerCopy.
 * Prefix reads go straight to the file, while writes go through the journal and make the slot
 * window forget what it holds.
 */
#include "datafile/record_slots.h"

#include "common/file_error.h"
#include "datafile/record_prefix.h"
#include "common/scramble.h"
#include "datafile/slot_math.h"
#include "datafile/slot_window.h"
#include "journal/journal_write.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::datafile::records {

std::optional<int32_t> slotPosition(const Drv_FCB* fcb, uint32_t n) {
    const DataHeader h = header(fcb);
    return recordPosition(h.dataOffset, h.slotLength, n);
}

int32_t readPrefix(const Drv_FCB* fcb, uint32_t n, uint8_t* out) {
    const std::optional<int32_t> at = slotPosition(fcb, n);
    if (!at) return platform::kEINVAL;
    const platform::IoResult r = platform::readAt(fcb->dataHandle, out, kPrefixSize, static_cast<uint64_t>(*at));
    if (r.error != 0) return r.error;
    // A slot cut off by the end of the file reads without an error but with fewer than 5 bytes.
    return r.bytes == kPrefixSize ? 0 : VDL_E_SHORT_READ;
}

int32_t writeSlotBytes(Drv_FCB* fcb, uint32_t n, const uint8_t* bytes, size_t length) {
    const std::optional<int32_t> at = slotPosition(fcb, n);
    if (!at) return VDL_E_ACCESS;
    // Dropped before the write, so later windowed reads go back to the file even if the write
    // fails.
    staleSlotWindow(fcb);
    return journal::write(fcb, fcb->dataHandle, bytes, length, static_cast<uint64_t>(*at));
}

namespace {

const VdlRecordDesc* descriptionOf(const Drv_FCB* fcb) {
    return fcb->fileObject != nullptr ? fcb->fileObject->recordDesc : nullptr;
}

}  // namespace

void storedToProgram(Drv_FCB* fcb, uint8_t* data) {
    if (fcb->declAttributes & VDL_DA_SCRAMBLED) scramble(fcb->scrambleWord, data, fcb->recordLength);
    const VdlRecordDesc* desc = descriptionOf(fcb);
    if ((fcb->declAttributes & VDL_DA_OEM) && desc != nullptr) Vdl$OEMTOANSIdesc(data, desc);
}

// The steps of storedToProgram in reverse order: the character conversion needs plain text, so
// scrambling comes last here and first there. A file without a record description skips the
// conversion.
void programToStored(Drv_FCB* fcb, uint8_t* data) {
    const VdlRecordDesc* desc = descriptionOf(fcb);
    if ((fcb->declAttributes & VDL_DA_OEM) && desc != nullptr) Vdl$ANSITOOEMdesc(data, desc);
    if (fcb->declAttributes & VDL_DA_SCRAMBLED) scramble(fcb->scrambleWord, data, fcb->recordLength);
}

}  // namespace vdl::datafile::records
