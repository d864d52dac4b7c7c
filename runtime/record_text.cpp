// Record buffers seen through the runtime's record description: clearing a
// record, filling a text buffer, and converting the text fields of a record
// between the OEM and the ANSI character set.
//
// A field's bytes are elementSize times the product of its dimensions, at its
// offset. Groups are handled through their members, repeated for every
// element of a group with dimensions; a group without members counts as
// text. Fields that overlay earlier ones are skipped, so that the bytes they
// share are cleared or converted once, by the field that owns them.
#include <algorithm>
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

uint32_t elementCount(const VdlFieldDesc& d) {
    uint64_t n = 1;
    for (uint32_t i = 0; i < d.dimensionCount && i < 4; ++i) n *= d.dimensions[i] == 0 ? 1 : d.dimensions[i];
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

// Visits the fields of a record that hold data of their own: not a group
// with members, not an overlay. A member's descriptor gives its place in the
// first element of each enclosing group; a group with dimensions repeats its
// members once per element, `elementSize` apart, so the walk visits every
// member once per element of every enclosing group array.
template <typename Fn>
class LeafWalk {
public:
    LeafWalk(uint8_t* record, const VdlRecordDesc* desc, Fn& fn)
        : record_(record), desc_(desc), total_(recordBytes(desc)), fn_(fn) {}

    void run() {
        if (record_ == nullptr || total_ == 0) return;
        walk(1, desc_->descriptorCount, 0);
    }

private:
    // Descriptors [first, end) at `shift` bytes past their own offsets.
    void walk(uint32_t first, uint32_t end, uint64_t shift) {
        for (uint32_t i = first; i < end; ++i) {
            const VdlFieldDesc& d = desc_->descriptors[i];
            const bool group = d.typeCode == kGroup && d.groupFieldCount > 0;
            // A group's members follow it; a count running past the enclosing
            // range is cut there.
            uint32_t membersEnd = i + 1;
            if (group) membersEnd = static_cast<uint32_t>(std::min<uint64_t>(membersEnd + uint64_t{d.groupFieldCount}, end));
            if (d.overlays != 0) {
                i = membersEnd - 1;  // an overlay's members overlay as well
                continue;
            }
            if (group) {
                // Elements past the end of the record hold nothing; a stride
                // of 0 puts every element on the same bytes.
                const uint32_t count = d.elementSize == 0 ? 1 : elementCount(d);
                for (uint32_t k = 0; k < count; ++k) {
                    const uint64_t start = shift + d.offset + uint64_t{k} * d.elementSize;
                    if (start >= total_) break;
                    walk(i + 1, membersEnd, shift + uint64_t{k} * d.elementSize);
                }
                i = membersEnd - 1;
                continue;
            }
            const uint64_t at = shift + d.offset;
            if (at >= total_) continue;
            // Fields reaching beyond the record are cut at its end.
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(fieldBytes(d), total_ - at));
            fn_(d, record_ + at, n);
        }
    }

    uint8_t* record_;
    const VdlRecordDesc* desc_;
    uint64_t total_;
    Fn& fn_;
};

// Calls fn(descriptor, bytes at its place, byte count) for every field that
// holds data of its own, once per element of each enclosing group array.
template <typename Fn>
void forEachLeaf(uint8_t* record, const VdlRecordDesc* desc, Fn fn) {
    LeafWalk<Fn>(record, desc, fn).run();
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
