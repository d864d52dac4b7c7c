#include "table/position_string.h"

#include "common/le.h"
#include "table/sequence_state.h"

namespace vdl::keys {

std::string filePositionValue(const Drv_FCB* fcb) {
    if (!hasCurrentRecord(fcb)) return {};
    uint8_t bytes[4];
    le::put32(bytes, fcb->currentRecord);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string keyPositionValue(const Drv_FCB* fcb, const Drv_KCB* key) {
    if (!key || !hasCurrentRecord(fcb) || key->currentEntryNull) return {};
    size_t length = entryLengthOf(*key);
    if (length > sizeof key->currentEntry) length = sizeof key->currentEntry;
    return std::string(reinterpret_cast<const char*>(key->currentEntry), length);
}

}  // namespace vdl::keys
