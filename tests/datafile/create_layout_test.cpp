// The bytes create writes before record 1, for a small declaration worked
// out by hand from the format's tables.
#include "datafile/create_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/array_descriptor.h"
#include "datafile/array_table.h"
#include "datafile/field_descriptor.h"
#include "datafile/picture_entry.h"
#include "common/scramble.h"
#include "declaration_fixture.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::datafile {
namespace {

using test::Declaration;

// Runtime type codes.
constexpr uint8_t kByte = 1, kShort = 2, kLong = 6, kDecimal = 10, kString = 18, kGroup = 22;

// Customer record of 58 bytes: a long, a text with a picture, a packed
// decimal, an array, a dimensioned group of two fields (one with the same
// picture but without its "@"), and an array laid over the first field.
// Three keys, the middle one temporary, and a memo.
std::unique_ptr<Declaration> customerFile() {
    // Offsets and sizes add up to the record: 4 + 20 + 4 + 3 * 2 + 2 * 12 = 58 bytes. CUS:NUMBYTES
    // adds nothing, as its four bytes lie over CUS:NUMBER. Keys name their fields by index from 0,
    // so {1, 0} is the name followed by the number.
    return std::make_unique<Declaration>(
        std::vector<test::FieldRow>{
            {"CUS:NUMBER", kLong, 0, 4},
            {"CUS:NAME", kString, 4, 20, {}, 0, "@s20"},
            {"CUS:BALANCE", kDecimal, 24, 4, {}, 2},
            {"CUS:CODES", kShort, 28, 2, {3}},
            {"CUS:ADDRESS", kGroup, 34, 12, {2}},
            {"CUS:STREET", kString, 34, 10, {}, 0, "s20"},
            {"CUS:ZIP", kShort, 44, 2},
            {"CUS:NUMBYTES", kByte, 0, 1, {4}, 0, "", true},
        },
        std::vector<test::KeyRow>{
            {"ORD:BYNUMBER", "", 0, {0}},
            {"TEMPKEY", "", kKeyAttrTemporary, {6}},
            {"", "BYNAME", VDL_KA_DUPLICATES | VDL_KA_NOCASE | kKeyAttrExcludeNulls, {1, 0}},
        },
        test::MemoRow{"CUS:NOTES", 1000}, 58, VDL_DA_CREATE | VDL_DA_REUSE);
}

// One expected run of bytes: a little-endian number of `width` bytes, or a
// text padded with spaces to `width`.
struct ByteRun {
    size_t offset;
    size_t width;
    uint64_t number = 0;
    // An empty text means that the number is compared, which is why a run of nothing but spaces is
    // given as " ".
    std::string_view text = {};
};

// One field descriptor takes 27 bytes. The array and picture arguments are numbers counted from 1,
// and 0 stands for none.
std::vector<ByteRun> fieldRuns(size_t at, uint8_t type, std::string_view name, uint16_t offset, uint16_t element,
                           uint8_t digits, uint8_t places, uint16_t array, uint16_t picture) {
    return {{at, 1, type},           {at + 1, 16, 0, name},    {at + 17, 2, offset},  {at + 19, 2, element},
            {at + 21, 1, digits},    {at + 22, 1, places},     {at + 23, 2, array},   {at + 25, 2, picture}};
}

// A key head takes 19 bytes, and its components follow directly. The length is the sum over the
// components, 20 + 4 = 24 for BYNAME.
std::vector<ByteRun> keyRuns(size_t at, uint8_t components, std::string_view name, uint8_t flags, uint8_t length) {
    return {{at, 1, components}, {at + 1, 16, 0, name}, {at + 17, 1, flags}, {at + 18, 1, length}};
}

// The field number counts from 1 here, while the declaration's key rows count from 0.
std::vector<ByteRun> componentRuns(size_t at, uint8_t type, uint16_t field, uint16_t offset, uint8_t length) {
    return {{at, 1, type}, {at + 1, 2, field}, {at + 3, 2, offset}, {at + 5, 1, length}};
}

// Covers an array with a single dimension, 10 bytes. CUS:STREET has no dimension of its own but
// one in total, taken from its group: 2 occurrences, 12 bytes apart.
std::vector<ByteRun> arrayRuns(size_t at, uint16_t own, uint16_t total, uint16_t size, uint16_t count, uint16_t stride) {
    return {{at, 2, own}, {at + 2, 2, total}, {at + 4, 2, size}, {at + 6, 2, count}, {at + 8, 2, stride}};
}

// Checks that the runs tile the image from 0 to its end and that each holds
// its value.
void expectRuns(const std::vector<uint8_t>& image, const std::vector<std::vector<ByteRun>>& groups) {
    // End of the run before, so a gap or an overlap between runs fails at once instead of shifting
    // later comparisons.
    size_t next = 0;
    for (const auto& group : groups) {
        for (const ByteRun& r : group) {
            ASSERT_EQ(r.offset, next) << "runs must follow each other";
            ASSERT_LE(r.offset + r.width, image.size());
            std::vector<uint8_t> want(r.width, ' ');
            if (r.text.empty()) {
                // Lowest byte first: 0x3356 in two bytes gives 0x56, 0x33. The shift limits number
                // runs to eight bytes.
                for (size_t i = 0; i < r.width; ++i) want[i] = static_cast<uint8_t>(r.number >> (8 * i));
            } else {
                // Bytes past the end of the text keep the spaces put there above.
                std::memcpy(want.data(), r.text.data(), std::min(r.text.size(), r.width));
            }
            std::vector<uint8_t> got(image.begin() + r.offset, image.begin() + r.offset + r.width);
            EXPECT_EQ(got, want) << "at offset " << r.offset;
            next = r.offset + r.width;
        }
    }
    // Catches bytes in the image after the last run.
    EXPECT_EQ(next, image.size());
}

TEST(CreateLayout, ImageOfASmallDeclarationMatchesTheFormatTables) {
    auto decl = customerFile();
    CreateLayout layout = buildCreateLayout(decl->file(), 0x11223344, 0x55667788);

    // 85 bytes of header, 7 * 27 of fields, 2 * 19 + 3 * 6 of keys, 7 of picture and 5 * 10 of
    // arrays make 387.
    EXPECT_EQ(layout.dataOffset, 387u);
    // A slot is five bytes longer than its record: 58 + 5.
    EXPECT_EQ(layout.slotLength, 63u);
    EXPECT_FALSE(layout.owner);

    // The counts follow what is stored, not what is declared: 7 fields of 8, since the overlaid
    // array gets no field descriptor, and 2 keys of 3, since the temporary one is left out. Four
    // arrays are counted although five are written. The two arguments of buildCreateLayout appear
    // at offsets 75 and 79.
    std::vector<ByteRun> header = {
        {0, 2, 0x3356},  {2, 2, 0xA8},    {4, 1, 2},      {5, 4, 0},          {9, 4, 0},
        {13, 2, 7},      {15, 2, 1},      {17, 2, 4},     {19, 2, 63},        {21, 4, 387},
        {25, 4, 0},      {29, 4, 0},      {33, 4, 0},     {37, 12, 0, " "},   {49, 12, 0, "NOTES"},
        {61, 3, 0, "ORD"}, {64, 3, 0, "CUS"}, {67, 2, 1000}, {69, 6, 0},      {75, 4, 0x11223344},
        {79, 4, 0x55667788}, {83, 2, 0},
    };
    // Stored type codes differ from the runtime's: a long is 6 in the declaration and 1 here, a
    // string 18 and 4. Both pictured fields share picture 1, because "s20" and "@s20" count as the
    // same. The picture's length of 5 includes its zero byte, so the view is built with an
    // explicit length to keep that byte.
    expectRuns(layout.image,
               {
                   header,
                   fieldRuns(85, 1, "CUS:NUMBER", 0, 4, 0, 0, 0, 0),
                   fieldRuns(112, 4, "CUS:NAME", 4, 20, 0, 0, 0, 1),
                   fieldRuns(139, 8, "CUS:BALANCE", 24, 4, 5, 2, 0, 0),
                   fieldRuns(166, 6, "CUS:CODES", 28, 2, 0, 0, 1, 0),
                   fieldRuns(193, 7, "CUS:ADDRESS", 34, 12, 0, 0, 2, 0),
                   fieldRuns(220, 4, "CUS:STREET", 34, 10, 0, 0, 3, 1),
                   fieldRuns(247, 6, "CUS:ZIP", 44, 2, 0, 0, 4, 0),
                   keyRuns(274, 1, "ORD:BYNUMBER", 0x40, 4),
                   componentRuns(293, 1, 1, 0, 4),
                   keyRuns(299, 2, "BYNAME", 0x30, 24),
                   componentRuns(318, 4, 2, 4, 20),
                   componentRuns(324, 1, 1, 0, 4),
                   {{330, 2, 5}, {332, 5, 0, std::string_view("@s20\0", 5)}},
                   arrayRuns(337, 1, 1, 6, 3, 2),
                   arrayRuns(347, 1, 1, 24, 2, 12),
                   arrayRuns(357, 0, 1, 10, 2, 12),
                   arrayRuns(367, 0, 1, 2, 2, 12),
                   arrayRuns(377, 0, 1, 4, 4, 1),  // the overlaid array: no field refers to it
               });

    // keyIndex is the position in the declaration, so the second stored key has index 2, past the
    // temporary one.
    ASSERT_EQ(layout.keys.size(), 2u);
    EXPECT_EQ(layout.keys[0].keyIndex, 0u);
    EXPECT_EQ(layout.keys[1].keyIndex, 2u);
    for (const StoredKey& k : layout.keys) {
        EXPECT_EQ(k.offset, keyDescriptorOffset(decl->file(), k.keyIndex));
        // Describing a key again must give the bytes create wrote at that offset, and
        // keyDescriptorOffset must find the same place.
        std::vector<uint8_t> rewrite = describeKey(decl->file().keys[k.keyIndex]).bytes(false, 0);
        EXPECT_TRUE(std::equal(rewrite.begin(), rewrite.end(), layout.image.begin() + k.offset));
    }
}

TEST(CreateLayout, DecodersReadTheImageBackToTheDataOffset) {
    auto decl = customerFile();
    CreateLayout layout = buildCreateLayout(decl->file());
    const std::vector<uint8_t>& image = layout.image;
    // Starts as zeros, so a nonzero byte lost between a decode and its encode shows in the final
    // comparison.
    std::vector<uint8_t> again(image.size());

    DataHeader h = DataHeader::decode(image.data());
    h.encode(again.data());
    // From here the position moves through the sections in file order; the counts come from the
    // decoded header.
    size_t at = kHeaderSize;
    for (uint16_t i = 0; i < h.storedFields; ++i, at += kFieldDescriptorSize)
        FieldDescriptor::decode(&image[at]).encode(&again[at]);
    for (uint8_t k = 0; k < h.storedKeys; ++k) {
        KeyDescriptor key = KeyDescriptor::decode(&image[at]);
        key.encode(&again[at]);
        at += kKeyDescriptorSize;
        // The component count comes from the key head just decoded, so a wrong count would
        // misplace everything behind it.
        for (uint8_t c = 0; c < key.keyComponents; ++c, at += kComponentSize)
            ComponentDescriptor::decode(&image[at]).encode(&again[at]);
    }
    for (uint16_t p = 0; p < h.storedPictures; ++p) {
        // Pictures vary in length, so the decoder reports how many bytes it took.
        size_t used = 0;
        PictureEntry picture = PictureEntry::decode(std::span(image).subspan(at), &used);
        EXPECT_EQ(picture.text, "@s20");
        picture.encode(&again[at]);
        at += used;
    }
    std::vector<ArrayDescriptor> arrays;
    // Runs up to the data offset rather than by storedArrays, as that count leaves out the
    // overlaid array.
    while (at < h.dataOffset) {
        size_t used = 0;
        arrays.push_back(ArrayDescriptor::decode(std::span(image).subspan(at), &used));
        arrays.back().encode(&again[at]);
        at += used;
    }
    EXPECT_EQ(at, h.dataOffset);
    EXPECT_EQ(arrays.size(), h.storedArrays + 1u);  // one more for the overlaid array
    EXPECT_EQ(again, image);
}

TEST(CreateLayout, OwnerScramblesExactlyTheProtectedBytes) {
    auto plainDecl = customerFile();
    auto ownerDecl = customerFile();
    ownerDecl->setOwner("Pa55word");
    // Both layouts get the same two numbers, so the owner is the only difference between the
    // images.
    CreateLayout plain = buildCreateLayout(plainDecl->file(), 7, 9);
    CreateLayout owned = buildCreateLayout(ownerDecl->file(), 7, 9);
    const uint16_t word = deriveScrambleWord("Pa55word");
    ASSERT_TRUE(owned.owner);
    ASSERT_EQ(owned.scrambleWord, word);
    ASSERT_EQ(owned.image.size(), plain.image.size());

    // Scrambled runs after the header (start, length), by hand: bytes 0..25 of
    // each field descriptor, 0..17 of each key head, whole components, and
    // the picture text's two words (its zero byte is the odd fifth byte).
    const std::vector<std::pair<size_t, size_t>> scrambled = {
        {85, 26},  {112, 26}, {139, 26}, {166, 26}, {193, 26}, {220, 26}, {247, 26},
        {274, 18}, {293, 6},  {299, 18}, {318, 6},  {324, 6},  {332, 4},
    };
    // Bytes outside the runs get a mask of 0 and must be equal in both images. That covers the
    // picture's length at 330 and the array table from 337 on.
    for (size_t i = kHeaderSize; i < plain.image.size(); ++i) {
        // The word's low byte goes on even distances from the start of a run and its high byte on
        // odd ones. Each run starts over with the low byte, so offsets 85 and 112 both get it.
        uint8_t mask = 0;
        for (auto [start, length] : scrambled)
            if (i >= start && i < start + length) mask = static_cast<uint8_t>((i - start) % 2 ? word >> 8 : word);
        EXPECT_EQ(owned.image[i], plain.image[i] ^ mask) << "at offset " << i;
    }

    // Header: signature and attributes plain, the checksum's high byte plain,
    // the rest scrambled; the checksum is the plain header's byte sum.
    uint8_t disk[kHeaderSize];
    // Works on a copy because headerFromDisk turns the bytes back in place.
    std::memcpy(disk, owned.image.data(), kHeaderSize);
    EXPECT_EQ(disk[0], 0x56);
    EXPECT_EQ(disk[1], 0x33);
    // The plain image has 0xA8 here; with an owner, bit 0x02 is set as well. It can be read before
    // the header is unscrambled.
    EXPECT_EQ(disk[2], 0xAA);
    EXPECT_EQ(disk[3], 0x00);
    uint8_t plainHeader[kHeaderSize];
    owned.header.encode(plainHeader);
    // The header has 85 bytes, so its last one has no partner to form a word with and stays plain.
    EXPECT_EQ(disk[84], plainHeader[84]);
    EXPECT_NE(owned.header.checksum, 0);
    EXPECT_EQ(owned.header.checksum, headerChecksum(plainHeader));
    // Unscrambling with the same word must return 0 and leave exactly the plain header.
    ASSERT_EQ(headerFromDisk(disk, true, word), 0);
    EXPECT_EQ(std::memcmp(disk, plainHeader, kHeaderSize), 0);
}

TEST(CreateLayout, FieldPrefixMovesToTheTableWhenNoKeyCarriesOne) {
    // The key and the first field have no prefix, so the first one found is CUS from the second
    // field; INV comes later and is not used. In the customer file, by contrast, ORD from the keys
    // and CUS from the fields are both stored.
    Declaration decl({{"NOPREFIX", kLong, 0, 4}, {"CUS:A", kLong, 4, 4}, {"INV:B", kLong, 8, 4}},
                     {{"PLAIN", "", 0, {0}}}, std::nullopt, 12);
    DataHeader h = buildCreateLayout(decl.file()).header;
    EXPECT_EQ(h.namePrefix, (NamePrefix{'C', 'U', 'S'}));
    EXPECT_EQ(h.fieldNamePrefix, (NamePrefix{}));
    EXPECT_EQ(h.memoFieldName, storedMemoName(""));
    EXPECT_EQ(h.fileAttributes, kAttrCreated);
}

TEST(CreateLayout, DimensionsOfNestedArrays) {
    Declaration decl({{"GRID", kShort, 0, 2, {3, 4}},
                      {"G", kGroup, 24, 6, {2}},
                      {"G:X", kShort, 24, 2, {3}}},
                     {}, std::nullopt, 36);
    std::vector<ArrayDescriptor> arrays = buildArrayTable(decl.file());
    ASSERT_EQ(arrays.size(), 3u);
    auto dims = [](const ArrayDescriptor& a) {
        // Only the first totalDimensions entries are in use, so the rest are left out of the
        // comparison.
        return std::vector<Dimension>(a.dimensions.begin(), a.dimensions.begin() + a.totalDimensions);
    };
    EXPECT_EQ(arrays[0].ownDimensions, 2);
    EXPECT_EQ(arrays[0].arraySize, 24);
    // Outer dimension first, each with its count and stride: a row of GRID is 4 * 2 = 8 bytes, and
    // three rows make the array size of 24.
    EXPECT_EQ(dims(arrays[0]), (std::vector<Dimension>{{3, 8}, {4, 2}}));
    EXPECT_EQ(dims(arrays[1]), (std::vector<Dimension>{{2, 6}}));
    EXPECT_EQ(arrays[2].ownDimensions, 1);
    // The size covers the field's own dimension only, 3 * 2 = 6, while the list below begins with
    // the group's dimension.
    EXPECT_EQ(arrays[2].arraySize, 6);
    EXPECT_EQ(dims(arrays[2]), (std::vector<Dimension>{{2, 6}, {3, 2}}));
}

TEST(CreateLayout, DeclarationsTheFormatCannotHoldAreRefused) {
    struct Case {
        // A function rather than a finished declaration, so that each case builds its own when its
        // turn comes.
        const char* what;
        std::unique_ptr<Declaration> (*make)();
    };
    // Several cases step just over what a stored number can hold. A record of 65531 bytes needs a
    // slot of 65536, one more than two bytes can express, and the memo size also has two bytes.
    const Case cases[] = {
        {"record of 65531 bytes",
         [] { return std::make_unique<Declaration>(std::vector<test::FieldRow>{}, std::vector<test::KeyRow>{},
                                                   std::nullopt, 65531); }},
        {"memo of 70000 bytes",
         [] {
             return std::make_unique<Declaration>(std::vector<test::FieldRow>{{"A", kLong, 0, 4}},
                                                  std::vector<test::KeyRow>{}, test::MemoRow{"M", 70000}, 4);
         }},
        {"five dimensions in all",
         [] {
             // G brings one dimension and X, which lies inside it, four more.
             return std::make_unique<Declaration>(
                 std::vector<test::FieldRow>{{"G", kGroup, 0, 16, {2}}, {"X", kByte, 0, 1, {2, 2, 2, 2}}},
                 std::vector<test::KeyRow>{}, std::nullopt, 32);
         }},
        {"record description disagrees",
         [] {
             auto d = std::make_unique<Declaration>(std::vector<test::FieldRow>{{"A", kShort, 0, 2, {3}}},
                                                    std::vector<test::KeyRow>{}, std::nullopt, 6);
             // The field still says 3 elements, so the two descriptions of the same field now
             // contradict each other.
             d->recordEntry(0).dimensions[0] = 5;
             return d;
         }},
        {"256 stored keys",
         [] {
             // The key count has one byte in the header, which ends at 255.
             return std::make_unique<Declaration>(std::vector<test::FieldRow>{{"A", kLong, 0, 4}},
                                                  std::vector<test::KeyRow>(256, test::KeyRow{"K", "", 0, {0}}),
                                                  std::nullopt, 4);
         }},
    };
    for (const Case& c : cases) {
        auto decl = c.make();
        try {
            buildCreateLayout(decl->file());
            // Reached only when nothing was thrown.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), VDL_E_LAYOUT) << c.what;
        }
    }

    // The largest record that still fits: 65530 + 5 = 65535, the highest two-byte number.
    Declaration longest({}, {}, std::nullopt, 65530);
    EXPECT_EQ(buildCreateLayout(longest.file()).slotLength, 65535);
}

}  // namespace
}  // namespace vdl::datafile
