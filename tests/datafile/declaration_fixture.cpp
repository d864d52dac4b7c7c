/*
 * Builds the linked control blocks of a declared file from plain rows, so that tests can call the
 * driver without a compiled program. The constructor fills the record descriptors and field blocks
 * first, then the keys, whose components point at those fields, then the memo, and last ties them
 * to the file block. The blocks point into the object's own strings and vectors, so these must not
 * be moved or resized afterwards.
 */
#include "declaration_fixture.h"

namespace vdl::test {

namespace {

char* mutableText(std::string& s) { return s.data(); }

}  // namespace

Declaration::Declaration(std::vector<FieldRow> fields, std::vector<KeyRow> keys, std::optional<MemoRow> memo,
                         uint32_t recordLength, uint8_t declAttributes)
    : rows_(std::move(fields)), keyRows_(std::move(keys)), memoRow_(std::move(memo)) {
    // Entry 0 stands for the record itself, so field row i has its descriptor at i + 1, as
    // recordEntry also assumes.
    descs_.resize(rows_.size() + 1);
    descs_[0].typeCode = 22;
    descs_[0].firstName = descs_[0].secondName = descs_[0].picture = "";
    fields_.resize(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) {
        FieldRow& r = rows_[i];
        VdlFieldDesc& d = descs_[i + 1];
        d.firstName = r.name.c_str();
        d.secondName = "";
        d.dimensionCount = static_cast<uint32_t>(r.dims.size());
        // A scalar counts as one element; dimensions {2, 3} give 6, and with 4-byte elements a
        // fieldSize of 24.
        uint32_t elements = 1;
        for (size_t k = 0; k < r.dims.size() && k < 4; ++k) {
            d.dimensions[k] = r.dims[k];
            elements *= r.dims[k];
        }
        d.elementSize = r.elementSize;
        d.typeCode = r.type;
        d.offset = r.offset;
        d.decimalPlaces = r.places;
        d.picture = r.picture.c_str();
        d.overlays = r.overlaid;

        Drv_FLD& f = fields_[i];
        f.fieldType = r.type;
        f.fieldOffset = r.offset;
        f.fieldName = mutableText(r.name);
        f.elementCount = elements;
        f.fieldSize = r.elementSize * elements;
        f.overlaid = r.overlaid;
        f.fieldNumber = static_cast<uint32_t>(i);
        if (r.type == 10) {
            f.typeInfo.decimal.places = r.places;
            f.typeInfo.decimal.bytesPerElement = static_cast<uint8_t>(r.elementSize);
        } else if (r.type == 18) {
            f.typeInfo.string.length = r.elementSize;
            // An empty picture becomes null here, while the descriptor above gets an empty string.
            f.typeInfo.string.picture = r.picture.empty() ? nullptr : mutableText(r.picture);
        }
    }
    recordDesc_.descriptorCount = static_cast<uint32_t>(descs_.size());
    recordDesc_.descriptors = descs_.data();
    object_.recordDesc = &recordDesc_;
    object_.recordLength = recordLength;

    // All three vectors get their full size before the loop, because addresses of their elements
    // are stored while it runs.
    keys_.resize(keyRows_.size());
    keyDecls_.resize(keyRows_.size());
    components_.resize(keyRows_.size());
    for (size_t i = 0; i < keyRows_.size(); ++i) {
        KeyRow& r = keyRows_[i];
        VdlKeyDecl& decl = keyDecls_[i];
        decl.externalName = VdlText{r.name.c_str(), static_cast<int32_t>(r.name.size())};
        decl.label = VdlText{r.label.c_str(), VDL_TEXT_CSTRING};
        decl.componentCount = static_cast<uint8_t>(r.fields.size());
        // Rows index fields_ without a range check, so each must be below the number of fields.
        for (uint32_t row : r.fields) components_[i].push_back(Drv_Component{&fields_[row], 0});
        Drv_KCB& k = keys_[i];
        k.owner = &fcb_;
        // Taken after the last push_back, since a growing vector would leave this pointer
        // dangling.
        k.keyLabel = mutableText(r.label);
        k.components = components_[i].data();
        k.componentCount = static_cast<uint32_t>(r.fields.size());
        k.keyAttributes = r.attributes;
        k.keyIndex = static_cast<uint32_t>(i);
        k.keyObject = &decl;
    }

    if (memoRow_) {
        memo_.memoName = mutableText(memoRow_->name);
        memo_.memoSize = memoRow_->size;
        memo_.owner = &fcb_;
        fcb_.memos = &memo_;
        fcb_.memoCount = 1;
    }
    fcb_.declAttributes = declAttributes;
    fcb_.recordLength = recordLength;
    // An empty vector's data() need not be null, so absence is made explicit.
    fcb_.fields = fields_.empty() ? nullptr : fields_.data();
    fcb_.fieldCount = static_cast<uint32_t>(fields_.size());
    fcb_.keys = keys_.empty() ? nullptr : keys_.data();
    fcb_.keyCount = static_cast<uint32_t>(keys_.size());
    fcb_.fileObject = &object_;
    object_.block = &fcb_;
}

// Keeps its own copy, so the caller's text may go away. Null clears the owner string, while ""
// leaves a pointer to an empty one.
void Declaration::setOwner(const char* owner) {
    if (owner == nullptr) {
        fcb_.ownerString = nullptr;
        return;
    }
    owner_ = owner;
    fcb_.ownerString = owner_.data();
}

}  // namespace vdl::test
