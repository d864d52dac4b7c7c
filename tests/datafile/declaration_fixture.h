// Hand-built control blocks for a declared FILE, filled the way activation
// fills them: one row per field (depth first, groups before their members),
// per key and for the memo. The object owns every block and string it hands
// out, so it stays where it was made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vdl/abi.h"

namespace vdl::test {

struct FieldRow {
    std::string name;
    uint8_t type;                   // runtime type code
    uint32_t offset;
    uint32_t elementSize;           // bytes of one element
    std::vector<uint32_t> dims = {};
    uint8_t places = 0;             // packed decimal
    std::string picture = {};       // text field
    bool overlaid = false;
};

struct KeyRow {
    std::string name;               // external name, may be empty
    std::string label;
    uint8_t attributes;             // Drv_KCB keyAttributes
    std::vector<uint32_t> fields;   // 0-based rows of the components
};

struct MemoRow {
    std::string name;
    uint32_t size;
};

class Declaration {
public:
    Declaration(std::vector<FieldRow> fields, std::vector<KeyRow> keys, std::optional<MemoRow> memo,
                uint32_t recordLength, uint8_t declAttributes = 0);
    Declaration(const Declaration&) = delete;
    Declaration& operator=(const Declaration&) = delete;

    Drv_FCB& file() { return fcb_; }
    void setOwner(const char* owner);
    VdlFieldDesc& recordEntry(size_t row) { return descs_[row + 1]; }

private:
    std::vector<FieldRow> rows_;
    std::vector<KeyRow> keyRows_;
    std::optional<MemoRow> memoRow_;
    std::vector<VdlFieldDesc> descs_;
    VdlRecordDesc recordDesc_{};
    fileObject object_{};
    std::vector<Drv_FLD> fields_;
    std::vector<Drv_KCB> keys_;
    std::vector<std::vector<Drv_Component>> components_;
    std::vector<VdlKeyDecl> keyDecls_;
    Drv_MCB memo_{};
    std::string owner_;
    Drv_FCB fcb_{};
};

}  // namespace vdl::test
