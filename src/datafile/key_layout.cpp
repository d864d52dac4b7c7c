/*
 * Turns a key's control block into its stored descriptor and works out where that descriptor lies
 * in the file. describeKey builds the layout in plain form, and KeyLayout::bytes encodes and
 * scrambles a separate buffer, so the layout itself stays plain. keyDescriptorOffset adds up the
 * earlier keys from their control blocks, so its sizes must agree with KeyLayout::storedLength.
 */
#include "datafile/key_layout.h"

#include "datafile/data_header.h"
#include "datafile/field_descriptor.h"
#include "datafile/field_facts.h"
#include "common/scramble.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::datafile {

bool isTemporaryKey(const Drv_KCB& key) { return (key.keyAttributes & kKeyAttrTemporary) != 0; }

std::vector<uint8_t> KeyLayout::bytes(bool owner, uint16_t word) const {
    std::vector<uint8_t> out(storedLength());
    head.encode(out.data());
    if (owner) scramble(word, out.data(), kKeyScrambled);
    // Each entry is scrambled by a call of its own, not in one run with the head. With two
    // components the entries start at bytes 19 and 25 of 31.
    for (size_t i = 0; i < components.size(); ++i) {
        uint8_t* at = out.data() + kKeyDescriptorSize + kComponentSize * i;
        components[i].encode(at);
        if (owner) scramble(word, at, kComponentScrambled);
    }
    return out;
}

KeyLayout describeKey(const Drv_KCB& key) {
    KeyLayout k;
    std::string_view name;
    if (key.keyObject != nullptr) {
        name = runtimeText(key.keyObject->externalName);
        if (name.empty()) name = runtimeText(key.keyObject->label);
    } else if (key.keyLabel != nullptr) {
        name = key.keyLabel;
    }
    k.head.keyDescName = storedKeyName(name);
    // A count above 255 is cut here, but the check below throws before such a layout is returned.
    k.head.keyComponents = static_cast<uint8_t>(key.componentCount);

    bool index = (key.keyAttributes & VDL_KA_INDEX) != 0;
    // An index gets the duplicates bit even when its declaration lacks it: VDL_KA_INDEX alone
    // gives 0x01 + 0x10 + 0x40 = 0x51.
    if ((key.keyAttributes & VDL_KA_DUPLICATES) || index) k.head.keyFlags |= kKeyFlagDuplicates;
    if (!(key.keyAttributes & kKeyAttrExcludeNulls)) k.head.keyFlags |= kKeyFlagKeepNulls;
    if (key.keyAttributes & VDL_KA_NOCASE) k.head.keyFlags |= kKeyFlagNoCase;
    if (index) k.head.keyFlags |= kKeyFlagIndex;

    if (key.componentCount > 255) throw Error(VDL_E_LAYOUT, "key with more than 255 components");
    uint32_t length = 0;
    for (uint32_t i = 0; i < key.componentCount; ++i) {
        const Drv_FLD* f = key.components ? key.components[i].field : nullptr;
        if (f == nullptr) throw Error(VDL_E_LAYOUT, "key component without a field");
        ComponentDescriptor c;
        c.componentType = fileTypeOf(f->fieldType, hasPicture(*f));
        // fieldNumber counts from 0; adding 1 keeps 0 free for overlaid fields.
        c.componentField = f->overlaid ? 0 : static_cast<uint16_t>(f->fieldNumber + 1);
        c.componentOffset = static_cast<uint16_t>(f->fieldOffset);
        c.componentLength = static_cast<uint8_t>(f->fieldSize);
        k.components.push_back(c);
        length += elementLength(*f);
    }
    k.head.keyLength = static_cast<uint8_t>(length);
    return k;
}

uint32_t storedFieldCount(const Drv_FCB& file) {
    uint32_t n = 0;
    for (uint32_t i = 0; file.fields && i < file.fieldCount; ++i)
        if (!file.fields[i].overlaid) ++n;
    return n;
}

uint32_t keyDescriptorOffset(const Drv_FCB& file, uint32_t keyIndex) {
    uint64_t at = kHeaderSize + uint64_t{kFieldDescriptorSize} * storedFieldCount(file);
    // With two stored fields key 0 lies at 85 + 27 * 2 = 139. If it has two components key 1 lies
    // at 139 + 31 = 170, but at 139 when key 0 is temporary.
    for (uint32_t i = 0; file.keys && i < keyIndex && i < file.keyCount; ++i)
        if (!isTemporaryKey(file.keys[i])) at += kKeyDescriptorSize + uint64_t{kComponentSize} * file.keys[i].componentCount;
    if (at > static_cast<uint64_t>(INT32_MAX)) throw Error(VDL_E_LAYOUT, "descriptor tables beyond 2 GB");
    return static_cast<uint32_t>(at);
}

}  // namespace vdl::datafile
