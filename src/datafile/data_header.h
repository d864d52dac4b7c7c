// The 85-byte header at the start of every data file.
//
// Bytes (little-endian, unsigned):
//   off width field           meaning
//     0   2   fileSignature   always 0x3356 (bytes 56 33); tells our data
//                             files apart, never scrambled
//     2   2   fileAttributes  kAttr* bits below, never scrambled
//     4   1   storedKeys      key descriptors stored after the fields
//     5   4   recordCount     slots in the file, deleted ones included
//     9   4   deletedCount    slots on the deleted chain
//    13   2   storedFields    27-byte field descriptors after the header
//    15   2   storedPictures  picture entries after the key descriptors
//    17   2   storedArrays    array numbers handed to stored fields
//    19   2   slotLength      record length + 5 (status byte and link)
//    21   4   dataOffset      file position of record 1
//    25   4   highestLive     highest record number not deleted, 0 if none
//    29   4   lowestLive      lowest record number not deleted
//    33   4   firstDeleted    head of the deleted chain, 0 when empty
//    37  12   spareName       unused, spaces
//    49  12   memoFieldName   memo name without its prefix, space-padded
//    61   3   namePrefix      name prefix of the table, zero-padded
//    64   3   fieldNamePrefix field prefix when namePrefix came from a key
//    67   2   memoWidth       declared memo size, 0 without memo
//    69   6   reserved        zero
//    75   4   changeTime      clock value of the last stamped header write
//    79   4   changeDate      date of that write
//    83   2   checksum        owner files: byte sum of the plain header with
//                             this field taken as zero (mod 65536); else 0
//
// On disk an owner file's bytes 4..83 are scrambled; the checksum is taken
// over the plain bytes. The signature is the only format mark: there is no
// separate version number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/le.h"

namespace vdl::datafile {

constexpr size_t kHeaderSize = 85;
constexpr uint16_t kSignature = 0x3356;

// fileAttributes bits.
constexpr uint16_t kAttrLocked = 0x01;      // locked by some process
constexpr uint16_t kAttrOwner = 0x02;       // header and descriptors scrambled
constexpr uint16_t kAttrScrambled = 0x04;   // record data scrambled
constexpr uint16_t kAttrMemo = 0x08;        // a memo file belongs to the table
constexpr uint16_t kAttrReuse = 0x20;       // adds reuse deleted slots
constexpr uint16_t kAttrCreated = 0x80;     // set on every file we create

// Header offsets that other code reads or patches directly.
constexpr size_t kHeaderScrambleBegin = 4;
constexpr size_t kHeaderScrambleLength = 80;  // bytes 4..83
constexpr size_t kHeaderChecksumAt = 83;

struct DataHeader {
    uint16_t fileSignature = kSignature;
    uint16_t fileAttributes = 0;
    uint8_t storedKeys = 0;
    uint32_t recordCount = 0;
    uint32_t deletedCount = 0;
    uint16_t storedFields = 0;
    uint16_t storedPictures = 0;
    uint16_t storedArrays = 0;
    uint16_t slotLength = 0;
    uint32_t dataOffset = 0;
    uint32_t highestLive = 0;
    uint32_t lowestLive = 0;
    uint32_t firstDeleted = 0;
    std::array<uint8_t, 12> spareName{};
    std::array<uint8_t, 12> memoFieldName{};
    std::array<uint8_t, 3> namePrefix{};
    std::array<uint8_t, 3> fieldNamePrefix{};
    uint16_t memoWidth = 0;
    std::array<uint8_t, 6> reserved{};
    uint32_t changeTime = 0;
    uint32_t changeDate = 0;
    uint16_t checksum = 0;

    // Plain bytes <-> fields, exactly as stored (checksum included as is).
    static DataHeader decode(const uint8_t* bytes);
    void encode(uint8_t* bytes) const;

    bool hasOwner() const { return (fileAttributes & kAttrOwner) != 0; }
    uint32_t liveCount() const { return recordCount - deletedCount; }
};

// Single fields read straight from a plain header image, for paths that
// run once per record and need only these (same offsets as the table above).
namespace header_field {
inline uint32_t recordCount(const uint8_t* plain) { return le::u32(plain + 5); }
inline uint32_t deletedCount(const uint8_t* plain) { return le::u32(plain + 9); }
inline uint16_t slotLength(const uint8_t* plain) { return le::u16(plain + 19); }
inline uint32_t dataOffset(const uint8_t* plain) { return le::u32(plain + 21); }
inline uint32_t highestLive(const uint8_t* plain) { return le::u32(plain + 25); }
inline uint32_t lowestLive(const uint8_t* plain) { return le::u32(plain + 29); }
}  // namespace header_field

// Byte sum of a plain header with the checksum field taken as zero.
uint16_t headerChecksum(const uint8_t* plain);

// Stores the checksum a header write carries: the byte sum when the file has
// an owner string, otherwise 0.
void sealChecksum(uint8_t* plain, bool owner);

// Scrambles (and unscrambles) bytes 4..83 of a header image.
void scrambleHeader(uint8_t* bytes, uint16_t word);

// Checks a plain header: VDL_E_BAD_HEADER (36) for a wrong signature or, for
// an owner file, a checksum that does not match; 0 when it is sound.
int32_t verifyHeader(const uint8_t* plain, bool owner);

// Turns the 85 bytes read from disk into the plain header in place and checks
// it: unscrambles owner files, then verifies. Answers 0 or 36.
int32_t headerFromDisk(uint8_t* bytes, bool owner, uint16_t word);

// The bytes a header write puts on disk: the plain header with its checksum
// sealed (written back into `plain` too), scrambled for owner files.
void headerToDisk(uint8_t* plain, bool owner, uint16_t word, uint8_t* out);

}  // namespace vdl::datafile
