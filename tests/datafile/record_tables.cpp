/*
 * Builds the declaration of a small test table and reaches its records by two routes: through the
 * driver's entry point, with the error state read back afterwards, and by raw reads of slots from
 * the data file. The raw route takes slot size and first offset from the header copy in the file's
 * block, so the table must be open.
 */
#include "platform/platform.h"
#include "record_tables.h"

#include "common/le.h"
#include "driver/entry.h"
#include "table_files.h"

namespace vdl::test {

FileDecl recordTableDecl(const std::string& path, const TableOptions& options) {
    FileDecl fileDecl;
    fileDecl.name = path;
    fileDecl.attributes = VDL_FO_CREATE;
    if (options.reuse) fileDecl.attributes |= VDL_FO_ATTR_08;
    if (options.scrambled) {
        fileDecl.attributes |= VDL_FO_ENCRYPTED;
        fileDecl.owner = "OWNER";
    }
    if (options.oem) fileDecl.attributes |= VDL_FO_OEM;
    fileDecl.driverString = options.driverString;
    fileDecl.fields = {
        {"REC:NUMBER", FieldType::Long, 4},
        {"REC:NAME", FieldType::String, 20},
        {"REC:FLAGS", FieldType::Byte, 1},
    };
    if (options.memo) fileDecl.memos = {{"REC:NOTES", "REC:NOTES", 600, 0}};
    return fileDecl;
}

int32_t direct(Declaration& decl, uint32_t code, std::initializer_list<intptr_t> numbers, VdlResult* value) {
    // Slots past the given numbers stay zero; the list may hold at most eight.
    VdlSlot slots[8] = {};
    size_t i = 0;
    for (intptr_t n : numbers) slots[i++] = static_cast<VdlSlot>(n);
    // Cleared first, so that the code returned comes from this call.
    Vdl$clearerror();
    const VdlResult result = driver::entry(code, decl.file(), slots);
    if (value != nullptr) *value = result;
    return Vdl$ERRORCODE();
}

DirectTable::~DirectTable() { direct(decl_, FILE_DESTROY); }

std::vector<uint8_t> rawSlot(Declaration& decl, uint32_t n) {
    const Drv_FCB* fcb = decl.file()->block;
    const uint16_t slot = le::u16(fcb->headerCopy + 19);
    const uint32_t offset = le::u32(fcb->headerCopy + 21);
    // Records count from 1: with 30-byte slots, record 3 starts 60 bytes past the first.
    const size_t at = offset + size_t{n - 1} * slot;
    // Through the table's own handle, beneath what it holds back: what the
    // file holds. (Windows refuses other opens of a file that the table
    // opened denying them.)
    std::vector<uint8_t> bytes(slot);
    const platform::IoResult r = platform::held::readBeneath(fcb->dataHandle, bytes.data(), bytes.size(), at);
    if (r.error != 0 || r.bytes != bytes.size()) return std::vector<uint8_t>(slot, 0xEE);  // never a slot of ours
    return bytes;
}

}  // namespace vdl::test
