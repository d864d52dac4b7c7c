/*
 * Rebuilds field, key and memo control blocks from the descriptor bytes of a data file. One cursor
 * runs through the field, key, picture and array tables in that fixed order, each reader leaving
 * it where the next table starts. Fields name their picture and array by number before those
 * tables are reached, so the numbers wait in side vectors until the later readers resolve them. A
 * last pass then works out full field sizes and checks them against the record. Failures are
 * thrown, and the builder frees the partly filled layout before passing them on, which works
 * because the arrays start zeroed and their counts are set before they are filled.
 */
#include "meta/import_descriptors.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/scramble.h"
#include "datafile/array_descriptor.h"
#include "datafile/field_descriptor.h"
#include "datafile/key_descriptor.h"
#include "datafile/picture_entry.h"
#include "vdl/codes.h"
#include "vdl/error.h"
#include "vdl/runtime.h"

namespace vdl::meta {

namespace {

using namespace vdl::datafile;

// Bounds an array's element count before the 64-bit product is narrowed to 32 bits.
constexpr uint32_t kRecordLimit = 65535;
constexpr size_t kPictureLimit = 256;  // the longest picture a field holds

// Never returns, so the code after a check can rely on the value that was checked.
[[noreturn]] void damaged(const std::string& what) { throw Error(VDL_E_BAD_HEADER, what); }

// Walks the descriptor bytes front to back; every take is checked against
// what is left.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    // A copy of the next n bytes, or a damage error naming `what`.
    std::vector<uint8_t> take(size_t n, const std::string& what) {
        // Compares with the bytes left instead of adding n to the position, so a large n cannot
        // wrap. At position 90 of 100, a take of 20 fails because only 10 are left. This needs at_
        // to stay within the span.
        if (n > bytes_.size() - at_) damaged(what + " runs past the end of the file");
        std::vector<uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                                 bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
        at_ += n;
        return out;
    }
    std::span<const uint8_t> rest() const { return bytes_.subspan(at_); }
    // Does no check of its own: n must not exceed the size of rest(), or the subtraction in take
    // would wrap.
    void skip(size_t n) { at_ += n; }

private:
    // Borrowed, not copied: the caller's bytes must outlive the cursor.
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

std::string numbered(const char* what, uint32_t n) { return std::string(what) + " " + std::to_string(n); }

// The caller owns the string, which the free functions below release with std::free.
char* nameOf(const uint8_t* bytes, size_t n) {
    char* s = _drv_MakeCSTRING(reinterpret_cast<const char*>(bytes), static_cast<int32_t>(n));
    if (!s) throw Error(VDL_E_NO_MEMORY);
    return s;
}

// Guards typeInfo.string: the picture is set, and later freed, only for fields of this type.
bool isText(const Drv_FLD& f) { return f.fieldType == kRtString; }

// Field descriptors, with the array number each waits for.
void readFields(Cursor& in, const DataHeader& h, bool owner, uint16_t word, ImportedLayout& out,
                std::vector<uint16_t>& waiting, std::vector<uint16_t>& pictureOf,
                std::vector<uint16_t>& elementLengths) {
    const uint32_t count = h.storedFields;
    if (count == 0) return;
    // Zeroed memory matters twice: unset string pointers are null for the cleanup, and an
    // elementCount of 0 marks a field that no array descriptor has sized yet.
    out.fields = static_cast<Drv_FLD*>(std::calloc(count, sizeof(Drv_FLD)));
    if (!out.fields) throw Error(VDL_E_NO_MEMORY);
    out.fieldCount = count;
    waiting.assign(count, 0);
    pictureOf.assign(count, 0);
    elementLengths.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> b = in.take(kFieldDescriptorSize, numbered("field descriptor", i + 1));
        // Has to come before decoding, and covers only the first kFieldScrambled bytes of the
        // descriptor.
        if (owner) scramble(word, b.data(), kFieldScrambled);
        const FieldDescriptor d = FieldDescriptor::decode(b.data());
        Drv_FLD& f = out.fields[i];
        f.fieldType = runtimeTypeOf(d.descType);
        f.fieldName = nameOf(d.descName.data(), d.descName.size());
        f.fieldOffset = d.descOffset;
        f.fieldNumber = i;  // the component property counts fields from here
        // Provisional: this is one element's length, and buildImportedLayout replaces it with the
        // size of the whole array.
        f.fieldSize = d.elementLength;
        elementLengths[i] = d.elementLength;
        if (f.fieldType == kRtDecimal) {
            f.typeInfo.decimal.places = d.decimalPlaces;
            // Packed decimals hold two digits a byte plus a half-byte sign. With 7 digits and 2
            // places this gives 9 / 2 + 1 = 5 bytes.
            f.typeInfo.decimal.bytesPerElement =
                static_cast<uint8_t>((uint32_t{d.decimalDigits} + d.decimalPlaces) / 2 + 1);
        }
        if (isText(f)) {
            // The number later indexes a vector of storedPictures + 1 entries, so it must be
            // checked here. 0 passes and means no picture.
            if (d.pictureNumber > h.storedPictures)
                damaged(numbered("field", i + 1) + " names picture " + std::to_string(d.pictureNumber) + " of " +
                        std::to_string(h.storedPictures));
            pictureOf[i] = d.pictureNumber;
        }
        // Checked for the same reason as the picture number; 0 means the field is no array.
        if (d.arrayNumber > h.storedArrays)
            damaged(numbered("field", i + 1) + " names array " + std::to_string(d.arrayNumber) + " of " +
                    std::to_string(h.storedArrays));
        waiting[i] = d.arrayNumber;
    }
}

void readKeys(Cursor& in, const DataHeader& h, bool owner, uint16_t word, ImportedLayout& out) {
    const uint32_t count = h.storedKeys;
    if (count == 0) return;
    out.keys = static_cast<Drv_KCB*>(std::calloc(count, sizeof(Drv_KCB)));
    if (!out.keys) throw Error(VDL_E_NO_MEMORY);
    out.keyCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string what = numbered("key descriptor", i + 1);
        std::vector<uint8_t> b = in.take(kKeyDescriptorSize, what);
        if (owner) scramble(word, b.data(), kKeyScrambled);
        const KeyDescriptor d = KeyDescriptor::decode(b.data());
        Drv_KCB& k = out.keys[i];
        k.keyIndex = i;
        k.keyNumber = static_cast<uint8_t>(i + 1);
        // Set explicitly because the zero left by calloc could be a real handle.
        k.keyHandle = -1;
        k.keyLabel = nameOf(d.keyDescName.data(), d.keyDescName.size());
        if (d.keyFlags & kKeyFlagDuplicates) k.keyAttributes |= VDL_KA_DUPLICATES;
        // The sense is reversed: the file's flag says that null entries are kept, the block's bit
        // that they are left out.
        if (!(d.keyFlags & kKeyFlagKeepNulls)) k.keyAttributes |= 0x02;  // all-null entries left out
        if (d.keyFlags & kKeyFlagNoCase) k.keyAttributes |= VDL_KA_NOCASE;
        if (d.keyFlags & kKeyFlagIndex) k.keyAttributes |= VDL_KA_INDEX;
        k.componentCount = d.keyComponents;
        // No component bytes follow such a key, so the cursor already stands at the next key
        // descriptor.
        if (d.keyComponents == 0) continue;
        k.components = static_cast<Drv_Component*>(std::calloc(d.keyComponents, sizeof(Drv_Component)));
        if (!k.components) throw Error(VDL_E_NO_MEMORY);
        uint32_t length = 0;
        for (uint32_t c = 0; c < d.keyComponents; ++c) {
            std::vector<uint8_t> cb = in.take(kComponentSize, what + " component " + std::to_string(c + 1));
            if (owner) scramble(word, cb.data(), kComponentScrambled);
            const ComponentDescriptor cd = ComponentDescriptor::decode(cb.data());
            // Field numbers count from 1, and readFields must have run for this check to mean
            // anything.
            if (cd.componentField == 0 || cd.componentField > out.fieldCount)
                damaged(what + " component " + std::to_string(c + 1) + " names field " +
                        std::to_string(cd.componentField) + " of " + std::to_string(out.fieldCount));
            // Points into the field array, which is never reallocated after this, so the address
            // holds until the layout is freed.
            k.components[c].field = &out.fields[cd.componentField - 1];
            length += cd.componentLength;
        }
        // Capped because the block holds the length in one byte: a sum of 300 is stored as 255,
        // where a plain cast would give 44.
        k.keyLength = static_cast<uint8_t>(length > 255 ? 255 : length);
    }
}

void readPictures(Cursor& in, const DataHeader& h, bool owner, uint16_t word, ImportedLayout& out,
                  const std::vector<uint16_t>& pictureOf) {
    // The text fields of each picture number, found in one pass.
    std::vector<std::vector<uint32_t>> usedBy(size_t{h.storedPictures} + 1);
    for (uint32_t i = 0; i < out.fieldCount; ++i)
        if (pictureOf[i] != 0) usedBy[pictureOf[i]].push_back(i);
    // Pictures that no field uses are read as well, since the array table starts right after the
    // last one.
    for (uint32_t p = 1; p <= h.storedPictures; ++p) {
        const std::string what = numbered("picture", p);
        std::vector<uint8_t> head = in.take(2, what);
        // Low byte first: the bytes 5 and 1 make 5 + 256 = 261, which the next check refuses.
        const uint16_t length = static_cast<uint16_t>(head[0] | (head[1] << 8));
        if (length > kPictureLimit) damaged(what + " is " + std::to_string(length) + " bytes long");
        // The decoder wants the length bytes and the text together. Only the text is unscrambled;
        // the length is used as stored.
        std::vector<uint8_t> bytes = head;
        std::vector<uint8_t> text = in.take(length, what);
        if (owner) scramble(word, text.data(), length);
        bytes.insert(bytes.end(), text.begin(), text.end());
        const PictureEntry entry = PictureEntry::decode(bytes);
        for (uint32_t i : usedBy[p]) {
            Drv_FLD& f = out.fields[i];
            // Each field gets its own copy, because freeFieldStrings frees the picture field by
            // field and a shared one would be freed twice.
            f.typeInfo.string.picture = static_cast<char*>(std::malloc(entry.text.size() + 1));
            if (!f.typeInfo.string.picture) throw Error(VDL_E_NO_MEMORY);
            std::memcpy(f.typeInfo.string.picture, entry.text.c_str(), entry.text.size() + 1);
        }
    }
}

void readArrays(Cursor& in, const DataHeader& h, ImportedLayout& out, const std::vector<uint16_t>& waiting) {
    // The first field that waits for each array number, found in one pass.
    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint32_t> firstWaiting(size_t{h.storedArrays} + 1, kNone);
    // When several fields name the same array, only the first takes its element count. The others
    // keep 0, which later becomes 1.
    for (uint32_t i = 0; i < out.fieldCount; ++i)
        if (waiting[i] != 0 && firstWaiting[waiting[i]] == kNone) firstWaiting[waiting[i]] = i;
    for (uint32_t a = 1; a <= h.storedArrays; ++a) {
        const std::string what = numbered("array descriptor", a);
        ArrayDescriptor d;
        size_t used = 0;
        // The decoder cannot know which descriptor it was given, so its errors are thrown again
        // with the number in the text.
        try {
            d = ArrayDescriptor::decode(in.rest(), &used);
        } catch (const Error& e) {
            damaged(what + (e.code() == VDL_E_LAYOUT ? " has more than 4 dimensions" : " runs past the end of the file"));
        }
        // Array descriptors vary in length, so the decoder reports how many bytes it used.
        in.skip(used);
        // Must come before the loop below, whose unsigned subtraction would wrap otherwise.
        if (d.ownDimensions > d.totalDimensions) damaged(what + " has more own dimensions than dimensions");
        uint64_t elements = 1;
        // Only the last ownDimensions entries count towards the field. With dimensions 2, 3, 4 of
        // which 2 are its own, the product is 3 * 4 = 12.
        for (uint32_t k = d.totalDimensions - d.ownDimensions; k < d.totalDimensions; ++k)
            elements *= d.dimensions[k].count;
        if (firstWaiting[a] != kNone) {
            if (elements > kRecordLimit) damaged(what + " has more elements than a record holds");
            out.fields[firstWaiting[a]].elementCount = static_cast<uint32_t>(elements);
        }
    }
}

}  // namespace

// Reads fieldType to decide about the picture, so the type must still be set when this is called.
// Pointers are nulled, which makes a second call harmless.
void freeFieldStrings(Drv_FLD& f) {
    std::free(f.fieldName);
    std::free(f.fieldFirstName);
    std::free(f.fieldSecondName);
    f.fieldName = f.fieldFirstName = f.fieldSecondName = nullptr;
    if (isText(f)) {
        std::free(f.typeInfo.string.picture);
        f.typeInfo.string.picture = nullptr;
    }
}

void freeKeyStrings(Drv_KCB& k) {
    std::free(k.keyFileName);
    std::free(k.keyLabel);
    // One block for all components; the fields they point to belong to the field array and are not
    // freed here.
    std::free(k.components);
    std::free(k.rootCache);
    k.keyFileName = k.keyLabel = nullptr;
    k.components = nullptr;
    k.rootCache = nullptr;
}

void freeMemoStrings(Drv_MCB& m) {
    std::free(m.memoExternalName);
    std::free(m.memoName);
    std::free(m.memoBuffer);
    m.memoExternalName = m.memoName = nullptr;
    m.memoBuffer = nullptr;
}

// Accepts a partly built layout: a null array is skipped whatever its count, and the final reset
// makes a repeated call do nothing.
void freeImportedLayout(ImportedLayout& layout) {
    for (uint32_t i = 0; i < layout.fieldCount && layout.fields; ++i) freeFieldStrings(layout.fields[i]);
    std::free(layout.fields);
    for (uint32_t i = 0; i < layout.keyCount && layout.keys; ++i) freeKeyStrings(layout.keys[i]);
    std::free(layout.keys);
    for (uint32_t i = 0; i < layout.memoCount && layout.memos; ++i) freeMemoStrings(layout.memos[i]);
    std::free(layout.memos);
    layout = {};
}

ImportedLayout buildImportedLayout(const DataHeader& h, std::span<const uint8_t> descriptors, bool owner,
                                   uint16_t word) {
    ImportedLayout out;
    try {
        // Tested before the subtraction, which would wrap for a shorter slot. A slot of 105 bytes
        // leaves a record of 100.
        if (h.slotLength < 5) damaged("the slot length " + std::to_string(h.slotLength) + " is shorter than a prefix");
        const uint32_t recordLength = h.slotLength - 5u;
        Cursor in(descriptors);
        std::vector<uint16_t> waiting, pictureOf, elementLengths;
        readFields(in, h, owner, word, out, waiting, pictureOf, elementLengths);
        readKeys(in, h, owner, word, out);
        readPictures(in, h, owner, word, out, pictureOf);
        readArrays(in, h, out, waiting);
        // Runs after readArrays, as only then is each element count known.
        for (uint32_t i = 0; i < out.fieldCount; ++i) {
            Drv_FLD& f = out.fields[i];
            if (f.elementCount == 0) f.elementCount = 1;
            // Stays the length of one element, while fieldSize becomes that of all of them.
            if (isText(f)) f.typeInfo.string.length = elementLengths[i];
            const uint64_t size = uint64_t{elementLengths[i]} * f.elementCount;
            // Summed in 64 bits so that it cannot wrap. In a 100-byte record, 12 elements of 10
            // bytes at offset 4 end at 124 and are refused.
            if (f.fieldOffset + size > recordLength)
                damaged(numbered("field", i + 1) + " lies past the end of the " + std::to_string(recordLength) +
                        "-byte record");
            f.fieldSize = static_cast<uint32_t>(size);
        }
        if (h.fileAttributes & kAttrMemo) {
            out.memos = static_cast<Drv_MCB*>(std::calloc(1, sizeof(Drv_MCB)));
            if (!out.memos) throw Error(VDL_E_NO_MEMORY);
            // Set before the name and buffer are allocated, so the cleanup reaches them if either
            // fails.
            out.memoCount = 1;
            Drv_MCB& m = out.memos[0];
            m.memoName = nameOf(h.memoFieldName.data(), h.memoFieldName.size());
            m.memoSize = h.memoWidth;
            m.memoAttributes = 1;
            // Marks the memo file as not open; writeMemo does nothing while the handle is
            // negative.
            m.memoHandle = -1;
            // A buffer as activation gives one, so that a later open finds it.
            m.memoBuffer = static_cast<char*>(std::malloc(m.memoSize ? m.memoSize : 1));
            // A zero-width memo still asks for 1 byte, so null can only mean that memory ran out.
            if (!m.memoBuffer) throw Error(VDL_E_NO_MEMORY);
            std::memset(m.memoBuffer, ' ', m.memoSize);
        }
    } catch (...) {
        // Catches everything, so a failed vector or string allocation also releases the layout.
        freeImportedLayout(out);
        throw;
    }
    return out;
}

}  // namespace vdl::meta
