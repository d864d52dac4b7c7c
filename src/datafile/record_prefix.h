// The 5-byte prefix in front of every record in its slot. Never scrambled.
//
//   off width field         meaning
//     0   1   recordStatus  kStatus* bits below
//     1   4   recordLink    live record: first block of its memo chain
//                           (0 none); deleted record: next record on the
//                           deleted chain (0 at its end)
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdl::datafile {

constexpr size_t kPrefixSize = 5;

constexpr uint8_t kStatusAdded = 0x01;    // written by add or append; a new slot has exactly this
constexpr uint8_t kStatusChanged = 0x04;  // changed by a put
constexpr uint8_t kStatusDeleted = 0x10;  // on the deleted chain
constexpr uint8_t kStatusHeld = 0x40;     // held by some process

struct RecordPrefix {
    uint8_t recordStatus = 0;
    uint32_t recordLink = 0;

    static RecordPrefix decode(const uint8_t* bytes);
    void encode(uint8_t* bytes) const;

    bool deleted() const { return (recordStatus & kStatusDeleted) != 0; }
    bool held() const { return (recordStatus & kStatusHeld) != 0; }
};

}  // namespace vdl::datafile
