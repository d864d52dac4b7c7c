/*
 * Builds the bytes that name the current record, in file order or in one key's order; both string
 * functions copy what positionView views, so their results outlive the buffers behind it.
 */
#include "table/position_string.h"

#include "common/le.h"
#include "table/sequence_state.h"

namespace vdl::keys {

std::string_view positionView(const Drv_FCB* fcb, const Drv_KCB* key, uint8_t* number) {
    if (!hasCurrentRecord(fcb)) return {};
    if (key == nullptr) {
        le::put32(number, fcb->currentRecord);
        return std::string_view(reinterpret_cast<const char*>(number), 4);
    }
    if (key->currentEntryNull) return {};
    size_t length = entryLengthOf(*key);
    if (length > sizeof key->currentEntry) length = sizeof key->currentEntry;
    return std::string_view(reinterpret_cast<const char*>(key->currentEntry), length);
}

std::string filePositionValue(const Drv_FCB* fcb) {
    uint8_t number[4];
    return std::string(positionView(fcb, nullptr, number));
}

std::string keyPositionValue(const Drv_FCB* fcb, const Drv_KCB* key) {
    // Without this test positionView would take a null key as file order and return the record
    // number.
    if (key == nullptr) return {};
    uint8_t number[4];
    return std::string(positionView(fcb, key, number));
}

}  // namespace vdl::keys
