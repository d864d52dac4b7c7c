// The stored descriptor of one declared key: built from its control block,
// placed after the field descriptors, and rewritten when it went stale.
// Key file creation takes keyFlags, keyLength and the component count for
// the key file header from the same description.
#pragma once

#include <cstdint>
#include <vector>

#include "datafile/key_descriptor.h"
#include "datafile/stored_name.h"
#include "vdl/abi.h"

namespace vdl::datafile {

// Drv_KCB keyAttributes bits this layer reads besides VDL_KA_DUPLICATES,
// VDL_KA_NOCASE and VDL_KA_INDEX (copied from the key declaration's 0x0002
// and 0x0010 bits).
constexpr uint8_t kKeyAttrExcludeNulls = 0x02;  // all-null entries are left out
constexpr uint8_t kKeyAttrTemporary = 0x10;     // no key file name, no descriptor

bool isTemporaryKey(const Drv_KCB& key);

struct KeyLayout {
    KeyDescriptor head;
    std::vector<ComponentDescriptor> components;

    size_t storedLength() const { return kKeyDescriptorSize + kComponentSize * components.size(); }
    // The bytes as written: head scrambled over bytes 0..17 and every
    // component entry scrambled when the file has an owner string.
    std::vector<uint8_t> bytes(bool owner, uint16_t word) const;
};

// The descriptor of a key (temporary or not). The stored name comes from the
// declaration's name, or its label when it has none; without a declaration
// object from keyLabel. Throws VDL_E_LAYOUT for a component without a field.
KeyLayout describeKey(const Drv_KCB& key);

// Number of fields that get a field descriptor (all but overlaid ones).
uint32_t storedFieldCount(const Drv_FCB& file);

// File offset of key keyIndex's descriptor: 85 + 27 * stored fields + the
// descriptors of the earlier keys that are not temporary.
uint32_t keyDescriptorOffset(const Drv_FCB& file, uint32_t keyIndex);

}  // namespace vdl::datafile
