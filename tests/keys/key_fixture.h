// Hand-built field and key control blocks for key value tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "vdl/abi.h"

namespace vdl::test {

struct FieldDecl {
    uint8_t type;
    uint32_t size;
};

// A key over consecutive fields of a record: field i starts where field
// i - 1 ends. Holds the record buffer and the owning file block.
class KeyFixture {
public:
    explicit KeyFixture(std::vector<FieldDecl> decls, uint8_t keyAttributes = 0, bool oem = false)
        : fields_(decls.size()), components_(decls.size()) {
        uint32_t offset = 0;
        for (size_t i = 0; i < decls.size(); ++i) {
            fields_[i].fieldType = decls[i].type;
            fields_[i].fieldOffset = offset;
            fields_[i].fieldSize = decls[i].size;
            fields_[i].elementCount = 1;
            components_[i].field = &fields_[i];
            offset += decls[i].size;
        }
        record_.assign(offset, 0);
        file_.recordBuffer = record_.data();
        file_.recordLength = offset;
        file_.declAttributes = oem ? VDL_DA_OEM : 0;
        key_.owner = &file_;
        key_.components = components_.data();
        key_.componentCount = static_cast<uint32_t>(decls.size());
        key_.keyAttributes = keyAttributes;
    }
    KeyFixture(const KeyFixture&) = delete;

    Drv_KCB& key() { return key_; }
    Drv_FLD& field(size_t i) { return fields_[i]; }
    uint8_t* record() { return record_.data(); }
    // Copies raw bytes into field i.
    void set(size_t i, const void* bytes) { std::memcpy(record_.data() + fields_[i].fieldOffset, bytes, fields_[i].fieldSize); }

private:
    std::vector<Drv_FLD> fields_;
    std::vector<Drv_Component> components_;
    std::vector<uint8_t> record_;
    Drv_FCB file_{};
    Drv_KCB key_{};
};

}  // namespace vdl::test
