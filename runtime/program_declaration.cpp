// Turning a FileDecl into a live fileObject: the record layout (offsets,
// record length, the record description with descriptor 0 as the record
// group), the record buffer, and the key and memo declarations. The
// Declaration owns every byte the fileObject points at.
#include <algorithm>
#include <cctype>
#include <functional>
#include <stdexcept>

#include "program_binding.h"
#include "runtime_internal.h"

namespace vdl {

namespace {

// Computes a record layout from field declarations and builds the fileObject that a driver works
// on. The constructor runs Layout::place over the fields, sizes and clears the buffer from the
// result, then fills in the key and memo arrays. Texts go through keep, so the pointers handed out
// last as long as the Declaration. The fileObject, its keys and its binding point into the
// Declaration itself, which must therefore stay at one address. The destructor lets a bound driver
// release its block before any of this goes away.
uint32_t elementCount(const std::vector<uint32_t>& dims) {
    uint64_t n = 1;
    for (uint32_t d : dims) n *= d == 0 ? 1 : d;
    if (n > 0xFFFFFFFFu) throw std::out_of_range("field dimensions too large");
    return static_cast<uint32_t>(n);
}

// A string_view has no terminator, so its size bounds the loop, and both names must be used up to
// match: "Cust" does not equal "CUSTNO".
bool sameName(std::string_view a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return i == a.size() && b[i] == '\0';
}

// Assigns offsets depth first. `running` is the next free offset of this
// level; the answer is where the level ends. `recordEnd` collects the end of
// every field.
struct Layout {
    std::vector<VdlFieldDesc>& descs;
    std::function<const char*(const std::string&)> keep;
    // Kept in 64 bits, like the offsets, so that the size check in place sees the true sum before
    // it is narrowed.
    uint64_t recordEnd = 0;

    // Example: A of 4 bytes, B of 2 bytes over A, then C of 8 bytes. A takes offset 0 and moves
    // running to 4, B takes 0 and leaves it at 4, C takes 4 and ends at 12, which is also
    // recordEnd.
    uint64_t place(const std::vector<FieldDecl>& fields, uint64_t running) {
        for (const FieldDecl& f : fields) {
            const size_t index = descs.size();
            // The slot is reserved before the members are placed, so a group comes directly before
            // its members. Only the index is kept, because the recursion appends to descs and may
            // move its elements.
            descs.push_back(VdlFieldDesc{});
            uint64_t offset = running;
            bool overlays = f.overlays;
            bool advances = true;
            if (!f.over.empty()) {
                const VdlFieldDesc* target = nullptr;
                for (size_t i = 1; i < index; ++i) {
                    if (sameName(f.over, descs[i].firstName) || sameName(f.over, descs[i].secondName)) {
                        target = &descs[i];
                    }
                }
                if (target == nullptr) throw std::invalid_argument("overlaid field not declared before: " + f.over);
                offset = target->offset;
                overlays = true;
                advances = false;
            } else if (f.offset) {
                offset = *f.offset;
            }
            if (f.dimensions.size() > 4) throw std::invalid_argument("more than 4 dimensions: " + f.name);
            uint32_t elementSize = f.elementSize;
            uint32_t members = 0;
            if (f.type == FieldType::Group) {
                const uint64_t end = place(f.members, offset);
                // Counts nested descendants too: a group at index 3 with two members, one of them
                // a group of two, leaves 8 descriptors, and 8 - 3 - 1 gives 4.
                members = static_cast<uint32_t>(descs.size() - index - 1);
                // A group without a declared size is as long as its members. They are laid out for
                // one element only; the dimensions multiply the size below, so 6 bytes of members
                // with dimension 3 take 18.
                if (elementSize == 0) elementSize = static_cast<uint32_t>(end - offset);
            }
            const uint64_t size = static_cast<uint64_t>(elementSize) * elementCount(f.dimensions);
            const uint64_t end = offset + size;
            if (end > 0xFFFFFFFFu) throw std::out_of_range("record too large");
            VdlFieldDesc& d = descs[index];
            d.firstName = keep(f.name);
            d.secondName = keep(f.secondName);
            d.dimensionCount = static_cast<uint32_t>(f.dimensions.size());
            for (size_t i = 0; i < f.dimensions.size(); ++i) d.dimensions[i] = f.dimensions[i];
            d.elementSize = elementSize;
            d.typeCode = static_cast<uint8_t>(f.type);
            d.offset = static_cast<uint32_t>(offset);
            d.decimalPlaces = f.decimalPlaces;
            d.picture = keep(f.picture);
            d.groupFieldCount = members;
            d.overlays = overlays ? 1 : 0;
            recordEnd = std::max(recordEnd, end);
            // An explicit offset below the free one does not pull it back: with running at 20, a
            // field at 4 that ends at 8 leaves 20, while one ending at 34 moves it to 34.
            if (advances) running = std::max(running, end);
        }
        return running;
    }
};

}  // namespace

const char* Declaration::keep(std::string text) {
    strings_.push_back(std::move(text));
    return strings_.back().c_str();
}

VdlText Declaration::text(const std::string& value) {
    switch (textLength_) {
    case VDL_TEXT_COUNTED: {
        // The length is stored in a single leading byte: "AB" becomes the bytes 2, 'A', 'B'.
        if (value.size() > 255) throw std::invalid_argument("counted text longer than 255 bytes");
        std::string counted(1, static_cast<char>(value.size()));
        counted += value;
        return VdlText{keep(counted), VDL_TEXT_COUNTED};
    }
    case VDL_TEXT_CSTRING:
        return VdlText{keep(value), VDL_TEXT_CSTRING};
    default:
        return VdlText{keep(value), static_cast<int32_t>(value.size())};
    }
}

Declaration::Declaration(const FileDecl& fileDecl) : binding_(std::make_unique<FileBinding>()), textLength_(fileDecl.textLength) {
    // Record layout: descriptor 0 first, filled in once the extent is known.
    descriptors_.push_back(VdlFieldDesc{});
    Layout layout{descriptors_, [this](const std::string& s) { return keep(s); }};
    layout.place(fileDecl.fields, 0);
    // Taken from recordEnd and not from where the top level ends, since an overlay may be longer
    // than its target: 10 bytes laid over a 4-byte field make the record 10 long, though the next
    // field starts at 4.
    const auto recordLength = static_cast<uint32_t>(layout.recordEnd);
    VdlFieldDesc& record = descriptors_[0];
    record.firstName = keep("");
    record.secondName = keep("");
    record.elementSize = recordLength;
    record.typeCode = fileDecl.recordType;
    record.picture = keep("");
    record.groupFieldCount = static_cast<uint32_t>(descriptors_.size() - 1);
    recordDesc_.descriptorCount = static_cast<uint32_t>(descriptors_.size());
    // Taken after the last descriptor is added; a later push_back could move the array and leave
    // this pointer dangling.
    recordDesc_.descriptors = descriptors_.data();

    // At least one byte, so the buffer has an address even for a record without fields;
    // recordLength still says 0.
    record_.assign(std::max<uint32_t>(recordLength, 1), 0);
    Vdl$CLEAR(record_.data(), &recordDesc_, 0);

    file_.name = text(fileDecl.name);
    file_.driverString = text(fileDecl.driverString);
    file_.owner = text(fileDecl.owner);
    file_.recordBuffer = record_.data();
    file_.recordLength = recordLength;
    // The driver may be denied the description, but it is built in any case: Vdl$CLEAR above and
    // the lookups by name use the descriptors.
    file_.recordDesc = fileDecl.noRecordDescriptor ? nullptr : &recordDesc_;
    file_.attributes = fileDecl.attributes;
    file_.attributes2 = fileDecl.attributes2;
    file_.notify = fileDecl.notify;
    file_.runtimeWord = fileDecl.runtimeWord;
    // No driver is set yet. Because the binding already exists, bindTo fills it in and allocates
    // none.
    file_.runtimeData = binding_.get();

    // Both counts, like the component count of a key, are stored in one byte.
    if (fileDecl.keys.size() > 255 || fileDecl.memos.size() > 255) throw std::invalid_argument("more than 255 keys or memos");
    components_.reserve(fileDecl.keys.size());
    keys_.reserve(fileDecl.keys.size());
    for (const KeyDecl& k : fileDecl.keys) {
        if (k.components.size() > 255) throw std::invalid_argument("more than 255 key components");
        // A copy, because the key points at these components for as long as it lives, while the
        // FileDecl belongs to the caller.
        components_.push_back(k.components);
        VdlKeyDecl d{};
        d.externalName = text(k.externalName);
        d.label = text(k.label);
        d.attributes = k.attributes;
        d.componentCount = static_cast<uint8_t>(k.components.size());
        d.components = components_.back().empty() ? nullptr : components_.back().data();
        d.file = &file_;
        d.runtimeWord = k.runtimeWord;
        keys_.push_back(d);
    }
    file_.keys = keys_.empty() ? nullptr : keys_.data();
    file_.keyCount = static_cast<uint8_t>(keys_.size());

    memos_.reserve(fileDecl.memos.size());
    for (const MemoDecl& m : fileDecl.memos) {
        VdlMemoDecl d{};
        d.externalName = text(m.externalName);
        d.label = text(m.label);
        d.attributes = m.attributes;
        d.size = m.size;
        memos_.push_back(d);
    }
    file_.memos = memos_.empty() ? nullptr : memos_.data();
    file_.memoCount = static_cast<uint8_t>(memos_.size());
}

Declaration::~Declaration() {
    if (binding_->entry != nullptr && file_.block != nullptr) {
        // The driver still holds blocks for this file: let it close and
        // release them while their declaration is alive, without leaving an
        // error behind for the program.
        ErrorBlock saved;
        saved.save();
        VdlSlot args[8] = {};
        binding_->entry(FILE_DESTROY, &file_, args);
        saved.restore();
    }
    // After the driver's last call, but while file_ still exists, so that a later ~Driver does not
    // visit a dead file.
    runtime::unregisterFile(&file_);
}

void Declaration::setName(std::string_view name) { file_.name = text(std::string(name)); }

const VdlFieldDesc* Declaration::field(std::string_view name) const {
    const uint32_t n = fieldNumber(name);
    return n == 0 ? nullptr : &descriptors_[n];
}

uint32_t Declaration::fieldNumber(std::string_view name) const {
    for (size_t i = 1; i < descriptors_.size(); ++i) {
        if (sameName(name, descriptors_[i].firstName) || sameName(name, descriptors_[i].secondName))
            return static_cast<uint32_t>(i);
    }
    // 0 can mean "not found" because descriptor 0 is the record itself; the search starts at 1.
    return 0;
}

std::string Declaration::memo(size_t i, bool trimRight) const {
    if (i >= memos_.size() || memos_[i].buffer == nullptr) return {};
    std::string text(memos_[i].buffer, memos_[i].size);
    if (trimRight) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    return text;
}

void Declaration::setMemo(size_t i, std::string_view text) {
    if (i >= memos_.size() || memos_[i].buffer == nullptr) throw std::out_of_range("memo has no buffer");
    // Longer text is cut and shorter text is padded with blanks: for size 8, "abc" is stored with
    // 5 blanks after it. memo returns those blanks unless asked to trim.
    const size_t n = std::min<size_t>(text.size(), memos_[i].size);
    std::copy_n(text.data(), n, memos_[i].buffer);
    std::fill(memos_[i].buffer + n, memos_[i].buffer + memos_[i].size, ' ');
}

}  // namespace vdl
