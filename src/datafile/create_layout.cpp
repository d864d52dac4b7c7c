/*
 * Computes in memory what a new file holds ahead of its first record. Room for the header is
 * reserved first, then fields, keys, pictures and arrays are appended while their counts and name
 * prefixes collect in the header. The header is encoded last, because the data offset is known
 * only once the tables are complete. For an owner file each piece except the array descriptors is
 * scrambled as it is placed.
 */
#include "datafile/create_layout.h"

#include <cstring>

#include "datafile/array_table.h"
#include "datafile/field_tables.h"
#include "common/scramble.h"
#include "datafile/slot_math.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::datafile {

namespace {

[[noreturn]] void layoutError(const char* why) { throw Error(VDL_E_LAYOUT, why); }

// Appends n zero bytes to the image and answers where they start.
uint8_t* grow(std::vector<uint8_t>& image, size_t n) {
    // The answered pointer holds only until the image grows again, since resizing may move the
    // bytes; callers fill it at once.
    size_t at = image.size();
    image.resize(at + n);
    return image.data() + at;
}

}  // namespace

CreateLayout buildCreateLayout(const Drv_FCB& file, uint32_t changeTime, uint32_t changeDate) {
    CreateLayout out;
    out.owner = file.ownerString != nullptr;
    if (out.owner) out.scrambleWord = deriveScrambleWord(file.ownerString);
    const uint16_t word = out.scrambleWord;

    std::optional<uint16_t> slot = slotLengthFor(file.recordLength);
    if (!slot) layoutError("record too long for a 16-bit slot length");
    out.slotLength = *slot;

    DataHeader& h = out.header;
    h.spareName.fill(' ');
    h.memoFieldName.fill(' ');
    h.fileAttributes = kAttrCreated;
    if (out.owner) h.fileAttributes |= kAttrOwner;
    if (file.declAttributes & VDL_DA_REUSE) h.fileAttributes |= kAttrReuse;
    if (file.declAttributes & VDL_DA_SCRAMBLED) h.fileAttributes |= kAttrScrambled;
    h.slotLength = out.slotLength;
    h.changeTime = changeTime;
    h.changeDate = changeDate;

    FieldTables fields = buildFieldTables(file);
    std::vector<ArrayDescriptor> arrays = buildArrayTable(file);
    h.storedFields = static_cast<uint16_t>(fields.fields.size());
    h.storedPictures = static_cast<uint16_t>(fields.pictures.size());
    // Not the size of arrays, which can also hold descriptors of overlaid fields.
    h.storedArrays = fields.arrayNumbers;

    std::vector<uint8_t>& image = out.image;
    image.resize(kHeaderSize);  // filled in last

    for (const FieldDescriptor& d : fields.fields) {
        uint8_t* at = grow(image, kFieldDescriptorSize);
        d.encode(at);
        if (out.owner) scramble(word, at, kFieldScrambled);
    }

    for (uint32_t i = 0; file.keys && i < file.keyCount; ++i) {
        const Drv_KCB& key = file.keys[i];
        // Skipped keys still use up an index: if key 0 is temporary, key 1 becomes the first
        // stored key with keyIndex 1.
        if (isTemporaryKey(key)) continue;
        // The image size before the key's bytes are added is the descriptor's file offset: after
        // two fields, 85 + 2 * 27 = 139.
        StoredKey stored{i, static_cast<uint32_t>(image.size()), describeKey(key)};
        std::vector<uint8_t> bytes = stored.layout.bytes(out.owner, word);
        image.insert(image.end(), bytes.begin(), bytes.end());
        // The first key that yields a prefix decides it.
        if (isEmpty(h.namePrefix)) h.namePrefix = prefixOf(stored.layout.head.keyDescName);
        out.keys.push_back(std::move(stored));
    }
    // Checked before narrowing to one byte, where 256 keys would read as 0.
    if (out.keys.size() > UINT8_MAX) layoutError("more than 255 stored keys");
    h.storedKeys = static_cast<uint8_t>(out.keys.size());

    for (const PictureEntry& p : fields.pictures) {
        uint8_t* at = grow(image, p.storedLength());
        p.encode(at);
        // Starts after the two-byte length word, so a reader can learn the length before
        // unscrambling the text.
        if (out.owner) scramble(word, at + 2, p.pictureLength());
    }

    for (const ArrayDescriptor& a : arrays) a.encode(grow(image, a.storedLength()));

    if (file.memos != nullptr && file.memoCount > 0) {
        const Drv_MCB& memo = file.memos[0];
        if (memo.memoSize > UINT16_MAX) layoutError("memo larger than 65535 bytes");
        h.fileAttributes |= kAttrMemo;
        h.memoWidth = static_cast<uint16_t>(memo.memoSize);
        h.memoFieldName = storedMemoName(memo.memoName ? std::string_view(memo.memoName) : std::string_view());
    }

    h.fieldNamePrefix = fields.fieldNamePrefix;
    // Without a prefix from a key, the field prefix takes its place and its own slot is cleared,
    // so it is not stored twice.
    if (isEmpty(h.namePrefix) && !isEmpty(h.fieldNamePrefix)) {
        h.namePrefix = h.fieldNamePrefix;
        h.fieldNamePrefix = {};
    }

    if (image.size() > static_cast<size_t>(INT32_MAX)) layoutError("descriptor tables beyond 2 GB");
    out.dataOffset = static_cast<uint32_t>(image.size());
    h.dataOffset = out.dataOffset;

    uint8_t plain[kHeaderSize];
    h.encode(plain);
    headerToDisk(plain, out.owner, word, image.data());
    // headerToDisk has sealed the checksum into plain, but h still holds the value from before;
    // decoding brings it over.
    h = DataHeader::decode(plain);
    return out;
}

}  // namespace vdl::datafile
