#include "keys/key_value.h"

#include <cstring>

#include "common/le.h"
#include "vdl/codes.h"
#include "vdl/error.h"
#include "vdl/runtime.h"

namespace vdl::keys {

namespace {

bool lengthFitsType(uint8_t type, uint32_t size) {
    switch (type) {
        case kTypeByte: return size == 1;
        case kTypeShort: return size == 2;
        case kTypeLong: return size == 4;
        case kTypeReal: return size == 8;
        case kTypeDecimal:
        case kTypeString:
        case kTypeGroup: return size >= 1;
        default: return false;
    }
}

int32_t checkComponent(const Drv_KCB& key, uint32_t i) {
    const Drv_FLD* field = key.components[i].field;
    if (field == nullptr || !lengthFitsType(field->fieldType, field->fieldSize)) return kUnsupportedComponent;
    if (key.owner != nullptr && key.owner->recordLength != 0 &&
        uint64_t{field->fieldOffset} + field->fieldSize > key.owner->recordLength)
        return kUnsupportedComponent;
    return 0;
}

bool allBytes(const uint8_t* p, uint32_t n, uint8_t value) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != value) return false;
    return true;
}

// Big-endian with the sign bit inverted: negatives below positives.
void encodeSigned(const uint8_t* src, uint8_t* dst, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) dst[i] = src[width - 1 - i];
    dst[0] ^= 0x80;
}

// The sign bit alone decides, so -0.0 is filed as a negative (7F FF ...),
// just below +0.0; key files written elsewhere hold it that way.
void encodeReal(const uint8_t* src, uint8_t* dst) {
    uint64_t bits = le::u64(src);
    bits = (bits & 0x8000000000000000ull) ? ~bits : bits | 0x8000000000000000ull;
    for (int i = 0; i < 8; ++i) dst[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
}

// Packed decimal, digits big-endian, bit 7 of the first byte the sign. As
// for doubles the sign bit alone decides: a negative zero is inverted too.
void encodeDecimal(const uint8_t* src, uint8_t* dst, uint32_t size) {
    if (src[0] & 0x80) {
        for (uint32_t i = 0; i < size; ++i) dst[i] = static_cast<uint8_t>(~src[i]);
    } else {
        std::memcpy(dst, src, size);
        dst[0] |= 0x80;
    }
}

void encodeText(const uint8_t* src, uint8_t* dst, uint32_t size, bool noCase, bool oem) {
    std::memcpy(dst, src, size);
    char* text = reinterpret_cast<char*>(dst);
    if (noCase) Vdl$isfupper(text, size);
    if (oem) {
        // The record buffer holds the program's character set; the OEM
        // collation ranks OEM bytes, and the record is stored in the OEM
        // set, so the key is taken from the text as it is stored.
        Vdl$CharToOem(text, size);
        Vdl$isfoemconvert(text, size);
    } else {
        Vdl$isfconvert(text, size);
    }
}

bool componentIsNull(const Drv_FLD& field, const uint8_t* p) {
    uint32_t size = field.fieldSize;
    switch (field.fieldType) {
        case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 10: case 11:
            return allBytes(p, size, 0);
        case 8: {
            if (size < 4) return true;
            uint32_t bits = le::u32(p);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f == 0.0f;
        }
        case 9:
            return size < 8 || le::f64(p) == 0.0;
        case 18: case 22:
            return allBytes(p, size, ' ');
        case 19: case 20:
            return size == 0 || p[0] == 0;
        default:
            // Includes the float types loaded through runtime helpers
            // (13, 14); keys with such components are refused at activation.
            return true;
    }
}

}  // namespace

int32_t validateKeyComponents(const Drv_KCB& key) {
    if (key.componentCount == 0) return 0;
    if (key.components == nullptr) return kUnsupportedComponent;
    for (uint32_t i = 0; i < key.componentCount; ++i)
        if (int32_t error = checkComponent(key, i)) return error;
    return 0;
}

uint32_t componentsLength(const Drv_KCB& key) {
    uint32_t length = 0;
    for (uint32_t i = 0; i < key.componentCount && key.components != nullptr; ++i)
        if (key.components[i].field != nullptr) length += key.components[i].field->fieldSize;
    return length;
}

bool excludesNulls(const Drv_KCB& key) { return (key.keyAttributes & kKeyExcludesNulls) != 0; }

RecordView recordOf(const Drv_KCB& key) {
    if (key.owner == nullptr) return {nullptr, 0, false};
    return {key.owner->recordBuffer, key.owner->recordLength, (key.owner->declAttributes & VDL_DA_OEM) != 0};
}

namespace {

// Writes the entry of a key whose components are known to be encodable
// (every field present, a width that fits its type).
void encodeEntry(const Drv_KCB& key, const RecordView& record, std::span<uint8_t> destination,
                 uint32_t recordNumber) {
    uint64_t needed = 4 + uint64_t{componentsLength(key)};
    if (destination.size() < needed) throw Error(VDL_E_KEY_TOO_LONG, "key entry does not fit its buffer");
    if (key.componentCount != 0 && record.record == nullptr)
        throw Error(kUnsupportedComponent, "key component cannot be encoded");
    le::put32(destination.data(), recordNumber);
    uint8_t* out = destination.data() + 4;
    bool noCase = (key.keyAttributes & VDL_KA_NOCASE) != 0;
    for (uint32_t i = 0; i < key.componentCount; ++i) {
        const Drv_FLD& field = *key.components[i].field;
        if (record.recordLength != 0 && uint64_t{field.fieldOffset} + field.fieldSize > record.recordLength)
            throw Error(kUnsupportedComponent, "key component outside the record");
        const uint8_t* src = record.record + field.fieldOffset;
        switch (field.fieldType) {
            case kTypeByte: out[0] = src[0]; break;
            case kTypeShort: encodeSigned(src, out, 2); break;
            case kTypeLong: encodeSigned(src, out, 4); break;
            case kTypeReal: encodeReal(src, out); break;
            case kTypeDecimal: encodeDecimal(src, out, field.fieldSize); break;
            default: encodeText(src, out, field.fieldSize, noCase, record.oem); break;
        }
        out += field.fieldSize;
    }
}

}  // namespace

void buildKeyEntry(const Drv_KCB& key, const RecordView& record, std::span<uint8_t> destination,
                   uint32_t recordNumber) {
    uint64_t needed = 4 + uint64_t{componentsLength(key)};
    if (destination.size() < needed) throw Error(VDL_E_KEY_TOO_LONG, "key entry does not fit its buffer");
    if (validateKeyComponents(key) != 0) throw Error(kUnsupportedComponent, "key component cannot be encoded");
    encodeEntry(key, record, destination, recordNumber);
}

void buildCurrentEntry(Drv_KCB& key, uint32_t recordNumber) {
    // Runs after every read: the key's components were checked once when the
    // file was activated and do not change while it is open.
    encodeEntry(key, recordOf(key), key.currentEntry, recordNumber);
}

bool isNullEntry(const Drv_KCB& key, const uint8_t* record) {
    if (!excludesNulls(key)) return false;
    for (uint32_t i = 0; i < key.componentCount && key.components != nullptr; ++i) {
        const Drv_FLD* field = key.components[i].field;
        if (field != nullptr && record != nullptr && !componentIsNull(*field, record + field->fieldOffset))
            return false;
    }
    return true;
}

void buildBlankEntry(const Drv_KCB& key, std::span<uint8_t> destination, uint32_t recordNumber) {
    uint64_t needed = 4 + uint64_t{componentsLength(key)};
    if (destination.size() < needed) throw Error(VDL_E_KEY_TOO_LONG, "key entry does not fit its buffer");
    le::put32(destination.data(), recordNumber);
    uint8_t* out = destination.data() + 4;
    for (uint32_t i = 0; i < key.componentCount && key.components != nullptr; ++i) {
        const Drv_FLD* field = key.components[i].field;
        if (field == nullptr) continue;
        switch (field->fieldType) {
            case kTypeByte: case kTypeShort: case kTypeLong: case kTypeReal: case kTypeDecimal:
                std::memset(out, 0, field->fieldSize);  // 0.0 is all zero bytes as well
                break;
            case kTypeString: case kTypeGroup:
                std::memset(out, ' ', field->fieldSize);
                break;
            default: break;
        }
        out += field->fieldSize;
    }
}

int compareEntryKeys(const uint8_t* a, const uint8_t* b, size_t keyLength) {
    return keyLength == 0 ? 0 : std::memcmp(a + 4, b + 4, keyLength);
}

int compareEntries(const uint8_t* a, const uint8_t* b, size_t keyLength) {
    if (int c = compareEntryKeys(a, b, keyLength)) return c;
    uint32_t ra = le::u32(a), rb = le::u32(b);
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

}  // namespace vdl::keys
