// Key values: the bytes under which a record is filed in a key.
//
// An entry is the record number (4 bytes, little-endian) followed by the key
// value: the key's components in declared order, each exactly its field's
// length, nothing between them. Every component is encoded so that plain
// unsigned byte comparison (memcmp) of whole key values gives the order the
// program expects:
//   type        field                     key bytes
//    1          unsigned 8-bit            the byte
//    2          signed 16-bit LE          big-endian, sign bit inverted
//    6          signed 32-bit LE          big-endian, sign bit inverted
//    9          IEEE double LE            big-endian; sign bit set: every
//                                         bit inverted, else sign bit set
//                                         (so -0.0 files just below 0.0)
//   10          packed decimal            sign clear: first byte with bit 7
//               (bit 7 of byte 0 = minus) set; sign set: every byte
//                                         inverted (a negative zero too)
//   18, 22      fixed text, group         the bytes, upper-cased for a
//                                         case-insensitive key, then mapped
//                                         to collation form by the runtime
// Direction marks of components are kept but do not change the encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vdl/abi.h"

namespace vdl::keys {

// Field types a key component may have.
constexpr uint8_t kTypeByte = 1;
constexpr uint8_t kTypeShort = 2;
constexpr uint8_t kTypeLong = 6;
constexpr uint8_t kTypeReal = 9;
constexpr uint8_t kTypeDecimal = 10;
constexpr uint8_t kTypeString = 18;
constexpr uint8_t kTypeGroup = 22;

// Drv_KCB keyAttributes bit: the key leaves all-null entries out.
constexpr uint8_t kKeyExcludesNulls = 0x02;

// Error for a key component that cannot be encoded (activation answers it).
constexpr int32_t kUnsupportedComponent = 75;

// 0 when every component of the key can be encoded, else 75: a missing
// field, a type other than the seven above, a length that does not match its
// type (1, 2, 4, 8 bytes; at least 1 for decimals and text), or, when the key
// has an owner file with a record length, a field that lies outside the
// record. A key without components (an index still to be built) passes.
int32_t validateKeyComponents(const Drv_KCB& key);

// Sum of the components' field lengths.
uint32_t componentsLength(const Drv_KCB& key);

bool excludesNulls(const Drv_KCB& key);

// Text of the record in the program's character set; `oem` says that the
// file stores its text in the OEM set, which selects the OEM collation.
struct RecordView {
    const uint8_t* record;
    uint32_t recordLength;
    bool oem;
};

// The record buffer, record length and character set of the key's file.
RecordView recordOf(const Drv_KCB& key);

// Writes the record number and the key value of `record` into `destination`
// (at least 4 + componentsLength bytes; throws Error(88) when it is shorter,
// Error(75) for a component that validateKeyComponents refuses).
void buildKeyEntry(const Drv_KCB& key, const RecordView& record, std::span<uint8_t> destination,
                   uint32_t recordNumber);
// The same from the key's own file, into its current entry. The component
// check is left out here: it is meant for keys of an activated file, whose
// components activation has already accepted.
void buildCurrentEntry(Drv_KCB& key, uint32_t recordNumber);

// True when the key leaves null entries out and every component of the
// record is null (a key with no components counts as null).
bool isNullEntry(const Drv_KCB& key, const uint8_t* record);

// The entry of a record read while deleted: the record number, then each
// component's blank raw form (zeros for numbers and decimals, spaces for
// text); components of other types are left as they are.
void buildBlankEntry(const Drv_KCB& key, std::span<uint8_t> destination, uint32_t recordNumber);

// Entry comparisons (entries start with the 4-byte number): by key value
// only, and by key value then record number (unsigned). Answer <0, 0, >0.
int compareEntryKeys(const uint8_t* a, const uint8_t* b, size_t keyLength);
int compareEntries(const uint8_t* a, const uint8_t* b, size_t keyLength);

}  // namespace vdl::keys
