// Record buffers seen through the runtime's record description: clearing a
// record, filling a text buffer, and converting the text fields of a record
// between the OEM and the ANSI character set.
//
// A field's bytes are elementSize times the product of its dimensions, at its
// offset. Groups are handled through their members; a group without members
// counts as text. Fields that overlay earlier ones are skipped, so that the
// bytes they share are cleared or converted once, by the field that owns them.
#include <cstring>

#include "platform/platform.h"
#include "vdl/runtime.h"

namespace {

constexpr uint8_t kString = 18;
constexpr uint8_t kCString = 21;
constexpr uint8_t kGroup = 22;
constexpr uint8_t kPString = 24;

uint32_t fieldBytes(const VdlFieldDesc& d) {
    uint64_t n = d.elementSize;
    for (uint32_t i = 0; i < d.dimensionCount && i < 4; ++i) n *= d.dimensions[i] == 0 ? 1 : d.dimensions[i];
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

uint32_t recordBytes(const VdlRecordDesc* desc) {
    if (desc == nullptr || desc->descriptorCount == 0 || desc->descriptors == nullptr) return 0;
    return fieldBytes(desc->descriptors[0]);
}

// Calls fn(descriptor, bytes at its offset, byte count) for every field that
// holds data of its own: not a group with members, not an overlay. Fields
// reaching beyond the record are cut at its end.
template <typename Fn>
void forEachLeaf(uint8_t* record, const VdlRecordDesc* desc, Fn fn) {
    const uint32_t total = recordBytes(desc);
    if (record == nullptr || total == 0) return;
    for (uint32_t i = 1; i < desc->descriptorCount; ++i) {
        const VdlFieldDesc& d = desc->descriptors[i];
        if (d.overlays != 0) {
            // An overlay's members overlay as well.
            if (d.typeCode == kGroup) i += d.groupFieldCount;
            continue;
        }
        if (d.typeCode == kGroup && d.groupFieldCount > 0) continue;
        if (d.offset >= total) continue;
        uint32_t n = fieldBytes(d);
        if (n > total - d.offset) n = total - d.offset;
        fn(d, record + d.offset, n);
    }
}

bool isText(uint8_t type) { return type == kString || type == kGroup || type == kCString || type == kPString; }

void fillText(uint8_t type, uint8_t* p, uint32_t n) {
    if (type == kCString) {
        std::memset(p, 0, n);  // an empty C string
    } else if (type == kPString) {
        if (n > 0) p[0] = 0;  // length 0, then blanks
        if (n > 1) std::memset(p + 1, ' ', n - 1);
    } else {
        std::memset(p, ' ', n);
    }
}

template <typename Convert>
void convertText(uint8_t* record, const VdlRecordDesc* desc, Convert convert) {
    forEachLeaf(record, desc, [&](const VdlFieldDesc& d, uint8_t* p, uint32_t n) {
        if (!isText(d.typeCode)) return;
        char* text = reinterpret_cast<char*>(p);
        if (d.typeCode == kPString && n > 0) {
            ++text;
            --n;
        }
        convert(text, n);
    });
}

}  // namespace

extern "C" {

VDL_RT_API void Vdl$CLEAR(uint8_t* record, const VdlRecordDesc* desc, int32_t mode) {
    if (mode != 0) {
        const uint32_t total = recordBytes(desc);
        if (record != nullptr && total > 0) std::memset(record, mode < 0 ? 0x00 : 0xFF, total);
        return;
    }
    forEachLeaf(record, desc, [](const VdlFieldDesc& d, uint8_t* p, uint32_t n) {
        if (isText(d.typeCode)) {
            fillText(d.typeCode, p, n);
        } else {
            std::memset(p, 0, n);
        }
    });
}

VDL_RT_API void Vdl$storestr(char* buffer, uint32_t size, int32_t mode) {
    if (buffer == nullptr || size == 0) return;
    std::memset(buffer, mode == 0 ? ' ' : (mode < 0 ? 0x00 : 0xFF), size);
}

VDL_RT_API void Vdl$OEMTOANSIdesc(uint8_t* record, const VdlRecordDesc* desc) {
    convertText(record, desc, [](char* t, uint32_t n) { vdl::platform::oemToAnsi(t, n); });
}

VDL_RT_API void Vdl$ANSITOOEMdesc(uint8_t* record, const VdlRecordDesc* desc) {
    convertText(record, desc, [](char* t, uint32_t n) { vdl::platform::ansiToOem(t, n); });
}

VDL_RT_API void Vdl$OemToChar(char* text, uint32_t length) {
    if (text != nullptr) vdl::platform::oemToAnsi(text, length);
}

VDL_RT_API void Vdl$CharToOem(char* text, uint32_t length) {
    if (text != nullptr) vdl::platform::ansiToOem(text, length);
}

}  // extern "C"
