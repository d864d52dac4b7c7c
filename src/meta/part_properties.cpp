/*
 * Answers property reads for one field or one memo of a file's control block. Each lookup checks
 * the part number against the block's arrays, picks the entry and switches on the property;
 * whatever does not apply comes back empty. Names and memo texts point straight into the block's
 * storage and numbers into the calling thread's buffer, so an answer holds only until that storage
 * changes.
 */
#include "meta/part_properties.h"

#include <cstdio>
#include <cstring>

#include "meta/property_answer.h"
#include "meta/property_numbers.h"
#include "vdl/runtime.h"

namespace vdl::meta {

namespace {

constexpr uint8_t kTypeDecimal = 0x0A;
constexpr uint8_t kTypeDecimalOther = 0x0B;
constexpr uint8_t kTypeString = 0x12;
constexpr uint8_t kTypeGroup = 0x16;

uint32_t elementSize(const Drv_FLD& f) {
    // The stored size covers the whole array: 12 bytes in 3 elements gives 4. For a decimal those
    // 4 bytes then answer 2 * 4 - 1 = 7 digits. A count of 0 skips the division.
    const uint32_t size = f.elementCount > 0 ? f.fieldSize / f.elementCount : f.fieldSize;
    // A decimal's size is given as its number of digits.
    if (f.fieldType == kTypeDecimal || f.fieldType == kTypeDecimalOther) return 2 * size - 1;
    return size;
}

// The text of 0x7CC9 for a memo kept outside the memo file: the file
// object's address and the memo's number, "address:number".
PropertyText blobHandle(const Drv_FCB* fcb, const Drv_MCB& m) {
    // Kept apart from the number buffer; the next handle made on the same thread overwrites it.
    // The longest text, 20 characters of address, a colon and 10 digits, fits.
    thread_local char buffer[48];
    const unsigned number = m.memoObject ? m.memoObject->memoNumber : 0u;
    const int n = std::snprintf(buffer, sizeof buffer, "%lld:%u",
                                static_cast<long long>(reinterpret_cast<intptr_t>(fcb->fileObject)), number);
    return {buffer, static_cast<uint32_t>(n)};
}

}  // namespace

// n must be 1 or more, since entry n - 1 is read; the unsigned comparisons turn a negative n into
// a large number, which answers empty.
PropertyText fieldProperty(const Drv_FCB* fcb, int32_t property, int32_t n) {
    using namespace prop;
    // Here n counts keys, not fields.
    if (property == kKeyObject) {
        if (fcb->keys && static_cast<uint32_t>(n) <= fcb->keyCount) return addressNumber(fcb->keys[n - 1].keyObject);
        return {};
    }
    if (!fcb->fields || static_cast<uint32_t>(n) > fcb->fieldCount) return {};
    const Drv_FLD& f = fcb->fields[n - 1];
    switch (property) {
        case kSecondName: return text(f.fieldFirstName);
        case kName:
            // A name that only repeats the first name answers empty.
            if (f.fieldName && f.fieldFirstName && std::strcmp(f.fieldName, f.fieldFirstName) == 0) return bytes("", 0);
            return text(f.fieldName);
        case kPicture:
            // Only a string field has a picture (the type part is a union).
            return f.fieldType == kTypeString ? text(f.typeInfo.string.picture) : PropertyText{};
        case kElementSize: return unsignedNumber(elementSize(f));
        case kPlaces:
            return f.fieldType == kTypeDecimal ? unsignedNumber(f.typeInfo.decimal.places) : PropertyText{};
        case kTypeName: return text(_drv_GetTypeName(f.fieldType));
        case kFieldCount: return unsignedNumber(f.fieldType == kTypeGroup ? f.groupFieldCount : 1u);
        // A field with one element is no array, so counts of 0 and 1 both answer "0".
        case kDimension: return unsignedNumber(f.elementCount > 1 ? f.elementCount : 0u);
        case kOverlaidField: return unsignedNumber(f.overlaidIndex);
        default: return {};
    }
}

PropertyText memoProperty(const Drv_FCB* fcb, int32_t property, int64_t memo) {
    using namespace prop;
    // The 64-bit number lets a caller negate even the lowest 32-bit n without overflow.
    if (memo <= 0 || !fcb->memos || memo > fcb->memoCount) return {};
    const Drv_MCB& m = fcb->memos[memo - 1];
    const bool refused = (m.memoAttributes & VDL_MEMO_REFUSED) != 0;
    switch (property) {
        case kTypeName: return text(refused ? "BLOB" : "MEMO");
        case kSecondName: return text(m.memoName);
        case kName: return text(m.memoExternalName);
        case kBinary: return flag(m.memoAttributes & VDL_MEMO_BINARY);
        case kBlobHandle: return refused ? blobHandle(fcb, m) : PropertyText{};
        case kElementSize: return refused ? PropertyText{} : unsignedNumber(m.memoSize);
        case kMemoText:
        // Answers the full memo size, trailing padding included.
        case kMemoText2: return refused ? PropertyText{} : bytes(m.memoBuffer, m.memoSize);
        default: return {};
    }
}

}  // namespace vdl::meta
