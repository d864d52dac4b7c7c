// FILE_SEND "IMPORTFILE": a closed file's blocks are rebuilt from its data
// file's header and descriptors, and read back through the properties.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/le.h"
#include "driver/remote_interface.h"
#include "property_fixture.h"
#include "temp_dir.h"
#include "vdl/windows.h"

namespace {

using namespace vdl;
using namespace vdl::test;

std::string trimmed(const char* s) {
    std::string out = s ? s : "";
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// A copy of a member of the packed control blocks (a reference to one may
// be misaligned).
template <class T>
T val(T member) {
    return member;
}

int32_t importInto(fileObject* file) { return call(file, FILE_SEND, nullptr, {}, {"IMPORTFILE"}).error; }

// A declaration that names the table and nothing else, as a tool makes it.
std::unique_ptr<Declaration> bareDecl(const std::string& name, const std::string& owner = {}) {
    FileDecl d;
    d.name = name;
    d.owner = owner;
    return declare(d);
}

std::unique_ptr<Declaration> created(const FileDecl& d) {
    auto decl = declare(d);
    EXPECT_EQ(call(decl->file(), FILE_CREATE).error, 0);
    return decl;
}

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}


FileDecl fieldsOnlyDecl(const std::string& name) {
    FileDecl d;
    d.name = name;
    d.attributes = VDL_FO_CREATE;
    d.fields = {
        {"F:NUMBER", FieldType::Long, 4},
        {"F:CODES", FieldType::String, 20, {3}},
        {"F:AMOUNT", FieldType::Decimal, 5, {}, 2},  // 7 digits before the point, 2 after
    };
    return d;
}

TEST(Import, FieldsOnly) {
    TempDir dir;
    auto maker = created(fieldsOnlyDecl(dir.file("t")));
    // Imported into the declaration that made it: its own fields are
    // released when the imported ones replace them (the sanitizer sees a
    // leak otherwise).
    ASSERT_EQ(importInto(maker->file()), 0);
    const Drv_FCB* b = maker->file()->block;
    EXPECT_EQ(val(b->declAttributes), VDL_DA_OEM | VDL_DA_CREATE);
    EXPECT_EQ(val(b->recordLength), 4u + 60u + 5u);
    EXPECT_EQ(val(b->keyCount), 0u);
    EXPECT_EQ(val(b->memoCount), 0u);
    ASSERT_EQ(val(b->fieldCount), 3u);

    const Drv_FLD& number = b->fields[0];
    EXPECT_EQ(trimmed(number.fieldName), "F:NUMBER");
    EXPECT_EQ(val(number.fieldType), 6);
    EXPECT_EQ(val(number.fieldSize), 4u);
    EXPECT_EQ(val(number.elementCount), 1u);
    EXPECT_EQ(val(number.fieldFirstName), nullptr);

    const Drv_FLD& codes = b->fields[1];
    EXPECT_EQ(val(codes.fieldType), 18);
    EXPECT_EQ(val(codes.fieldOffset), 4u);
    EXPECT_EQ(val(codes.typeInfo.string.length), 20u);
    EXPECT_EQ(val(codes.elementCount), 3u);
    EXPECT_EQ(val(codes.fieldSize), 60u);
    EXPECT_EQ(val(codes.typeInfo.string.picture), nullptr);

    const Drv_FLD& amount = b->fields[2];
    EXPECT_EQ(val(amount.fieldType), 10);
    EXPECT_EQ(val(amount.fieldOffset), 64u);
    EXPECT_EQ(val(amount.typeInfo.decimal.places), 2);
    EXPECT_EQ(val(amount.typeInfo.decimal.bytesPerElement), 5);
    EXPECT_EQ(val(amount.fieldSize), 5u);
}

TEST(Import, KeyAttributesAndComponents) {
    TempDir dir;
    FileDecl d = fieldsOnlyDecl(dir.file("t"));
    d.fields[1].dimensions.clear();
    d.keys = {
        {"K1", "F:BYNUMBER", 0, {1}},
        {"K2", "F:BYNAME", VDL_KEY_DUPLICATES | VDL_KEY_NOCASE | VDL_KEY_ATTR_0002, {2, 1}},
        {"K3", "F:BYAMOUNT", VDL_KEY_INDEX, {3}},
    };
    d.memos = {{"MEMO", "F:NOTES", 300}};
    d.attributes |= VDL_FO_ATTR_08;  // deleted records reused
    auto maker = created(d);
    auto decl = bareDecl(dir.file("t"));
    ASSERT_EQ(importInto(decl->file()), 0);
    const Drv_FCB* b = decl->file()->block;
    EXPECT_EQ(val(b->declAttributes), VDL_DA_OEM | VDL_DA_CREATE | VDL_DA_REUSE);
    ASSERT_EQ(val(b->keyCount), 3u);
    struct Expected {
        const char* label;
        uint8_t attributes;
        std::vector<uint32_t> fields;  // 0-based
    };
    const Expected expected[] = {
        {"K1", 0, {0}},  // the stored name is the key's external name
        {"K2", VDL_KA_DUPLICATES | 0x02 | VDL_KA_NOCASE, {1, 0}},  // 0x02: all-null entries left out
        {"K3", VDL_KA_DUPLICATES | VDL_KA_INDEX, {2}},
    };
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Drv_KCB& k = b->keys[i];
        EXPECT_EQ(trimmed(k.keyLabel), expected[i].label);
        EXPECT_EQ(val(k.keyAttributes), expected[i].attributes);
        ASSERT_EQ(val(k.componentCount), expected[i].fields.size());
        for (size_t c = 0; c < expected[i].fields.size(); ++c)
            EXPECT_EQ(val(k.components[c].field), &b->fields[expected[i].fields[c]]);
    }
    ASSERT_EQ(val(b->memoCount), 1u);
    EXPECT_EQ(trimmed(b->memos[0].memoName), "NOTES");
    EXPECT_EQ(val(b->memos[0].memoSize), 300u);
    EXPECT_EQ(val(b->memos[0].memoAttributes), 1u);
}

TEST(Import, OwnerFileUnscrambledWithItsOwnerOnly) {
    TempDir dir;
    FileDecl d = fieldsOnlyDecl(dir.file("t"));
    d.owner = "SECRET";
    d.attributes |= VDL_FO_ENCRYPTED;
    d.fields[1].picture = "@s20";
    d.keys = {{"K1", "F:BYNUMBER", 0, {1}}};
    auto maker = created(d);

    auto right = bareDecl(dir.file("t"), "SECRET");
    ASSERT_EQ(importInto(right->file()), 0);
    const Drv_FCB* b = right->file()->block;
    EXPECT_EQ(val(b->declAttributes), VDL_DA_OEM | VDL_DA_CREATE | VDL_DA_SCRAMBLED);
    ASSERT_EQ(val(b->fieldCount), 3u);
    EXPECT_EQ(trimmed(b->fields[2].fieldName), "F:AMOUNT");
    EXPECT_STREQ(b->fields[1].typeInfo.string.picture, "@s20");
    ASSERT_EQ(val(b->keyCount), 1u);
    EXPECT_EQ(trimmed(b->keys[0].keyLabel), "K1");

    auto wrong = bareDecl(dir.file("t"), "SECRES");
    EXPECT_EQ(importInto(wrong->file()), VDL_E_BAD_HEADER);
    EXPECT_EQ(val(wrong->file()->block->fieldCount), 0u);

    // Without the owner the file is not usable as declared: the user is
    // asked in the select-file window, and Escape there is the answer.
    auto none = bareDecl(dir.file("t"));
    windows::setScript("key 27");
    EXPECT_EQ(importInto(none->file()), VDL_E_FILE_OPEN);
    EXPECT_EQ(windows::takeShown().front(), "window Open Vandrel 2.1 File");
    EXPECT_EQ(val(none->file()->block->fieldCount), 0u);
}

TEST(Import, RefusesAnOpenFile) {
    TempDir dir;
    auto maker = created(fieldsOnlyDecl(dir.file("t")));
    ASSERT_EQ(call(maker->file(), FILE_OPEN, nullptr, {0x42}).error, 0);
    EXPECT_EQ(importInto(maker->file()), VDL_E_FILE_OPEN);
    EXPECT_EQ(val(maker->file()->block->fieldCount), 3u);
    call(maker->file(), FILE_CLOSE);
}

// The imported record length may be longer than the program's record
// buffer (a bare declaration has none): such a block is not opened or
// created, so no record is read past the buffer; a declaration whose
// buffer holds the record opens as usual after its import.
TEST(Import, BlockLongerThanTheRecordBufferIsNotOpened) {
    TempDir dir;
    auto maker = created(fieldsOnlyDecl(dir.file("t")));
    ASSERT_EQ(call(maker->file(), FILE_OPEN, nullptr, {0x42}).error, 0);
    ASSERT_EQ(call(maker->file(), FILE_ADD).error, 0);
    ASSERT_EQ(call(maker->file(), FILE_CLOSE).error, 0);
    auto bare = bareDecl(dir.file("t"));
    ASSERT_EQ(importInto(bare->file()), 0);
    EXPECT_EQ(call(bare->file(), FILE_OPEN, nullptr, {0x42}).error, VDL_E_REACTIVATE);
    // The refusal makes the next call start from the declaration again.
    ASSERT_EQ(importInto(bare->file()), 0);
    EXPECT_EQ(call(bare->file(), FILE_CREATE).error, VDL_E_REACTIVATE);
    EXPECT_NE(call(bare->file(), FILE_NEXT).error, 0);

    ASSERT_EQ(importInto(maker->file()), 0);
    ASSERT_EQ(call(maker->file(), FILE_OPEN, nullptr, {0x42}).error, 0);
    EXPECT_EQ(call(maker->file(), FILE_SETf).error, 0);
    EXPECT_EQ(call(maker->file(), FILE_NEXT).error, 0);
    call(maker->file(), FILE_CLOSE);
}

// Descriptor tables a damaged or foreign file could carry are refused with
// 36, and the block's fields stay as they were.
TEST(Import, RefusesDamagedDescriptors) {
    TempDir dir;
    FileDecl d;
    d.name = dir.file("t");
    d.attributes = VDL_FO_CREATE;
    d.fields = {
        {"D:NUMBER", FieldType::Long, 4},
        {"D:NAME", FieldType::String, 10, {}, 0, "@s10"},
        {"D:BYTES", FieldType::Byte, 1, {3}},
    };
    d.keys = {{"K1", "D:BYNUMBER", 0, {1}}};
    auto maker = created(d);
    const std::string path = dir.file("t") + ".DAT";
    const std::vector<uint8_t> good = readAll(path);
    const size_t fields = 85, keys = fields + 3 * 27, pictures = keys + 19 + 6;
    const size_t arrays = pictures + 2 + le::u16(&good[pictures]);

    struct Case {
        const char* what;
        size_t at;
        uint16_t value;
    };
    const Case cases[] = {
        {"component naming field 0", keys + 19 + 1, 0},
        {"component naming a field past the count", keys + 19 + 1, 4},
        {"picture longer than 256 bytes", pictures, 300},
        {"picture number with no picture", fields + 27 + 25, 2},
        {"array number with no array", fields + 2 * 27 + 23, 2},
        {"more than 4 dimensions", arrays + 2, 5},
        {"more own dimensions than dimensions", arrays, 2},
        {"field past the end of the record", fields + 17, 0xFFF0},
        {"field count past the end of the file", 13, 0x4000},
        {"picture count past the end of the file", 15, 0x4000},
        {"array count past the end of the file", 17, 0x4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        le::put16(&bytes[c.at], c.value);
        writeAll(path, bytes);
        auto decl = declare(fieldsOnlyDecl(dir.file("t")));
        EXPECT_EQ(importInto(decl->file()), VDL_E_BAD_HEADER);
        EXPECT_EQ(val(decl->file()->block->fieldCount), 3u);
        EXPECT_EQ(trimmed(decl->file()->block->fields[0].fieldName), "F:NUMBER");
    }
    writeAll(path, good);
    auto decl = bareDecl(dir.file("t"));
    EXPECT_EQ(importInto(decl->file()), 0);
    EXPECT_EQ(val(decl->file()->block->fieldCount), 3u);
}

// A table declared with a group (dimensioned, with an array member),
// pictures, decimals, keys and a memo imports to the structure its
// declaration gives, as the properties show it. Groups do not get their
// member counts back (the file does not store them).
TEST(Import, RoundTripThroughTheProperties) {
    TempDir dir;
    FileDecl d;
    d.name = dir.file("t");
    d.attributes = VDL_FO_CREATE;
    d.fields = {
        {"R:NUMBER", FieldType::Long, 4},
        {"R:NAME", FieldType::String, 20, {}, 0, "@s20"},
        {"R:CITY", FieldType::String, 12, {}, 0, "@s12"},
        {"R:ZIP", FieldType::String, 5, {}, 0, "@s20"},  // shares the first picture
        {"R:LINES", FieldType::Group, 0, {2}, 0, {}, {
            {"R:COUNT", FieldType::Short, 2},
            {"R:MARKS", FieldType::Byte, 1, {3}},
        }},
        {"R:PRICE", FieldType::Decimal, 4, {}, 3},
        {"R:RATE", FieldType::Real, 8, {4}},
    };
    d.keys = {
        {"RKEY1", "R:BYNUMBER", 0, {1}},
        {"RKEY2", "R:BYCITY", VDL_KEY_DUPLICATES | VDL_KEY_NOCASE | VDL_KEY_ATTR_0002, {3, 2}},
        {"RIDX3", "R:BYPRICE", VDL_KEY_INDEX, {8}},
    };
    d.memos = {{"RMEMO", "R:NOTES", 500}};
    auto maker = created(d);
    auto decl = bareDecl(dir.file("t"));
    ASSERT_EQ(importInto(decl->file()), 0);

    const std::vector<std::string> names = {"R:NUMBER", "R:NAME", "R:CITY", "R:ZIP", "R:LINES",
                                            "R:COUNT", "R:MARKS", "R:PRICE", "R:RATE"};
    EXPECT_EQ(*getProp(decl->file(), 0x7312).text, std::to_string(names.size()));
    for (intptr_t n = 1; n <= static_cast<intptr_t>(names.size()); ++n) {
        SCOPED_TRACE(names[n - 1]);
        EXPECT_EQ(trimmed(getProp(decl->file(), 0x7316, n).text->c_str()), names[n - 1]);
        for (int32_t property : {0x7C01, 0x7CB9, 0x7322, 0x7323, 0x7353})
            EXPECT_EQ(getProp(decl->file(), property, n).text, getProp(maker->file(), property, n).text)
                << std::hex << property;
    }
    EXPECT_EQ(getProp(decl->file(), 0x7CB9, -1).text, getProp(maker->file(), 0x7CB9, -1).text);
    EXPECT_EQ(*getProp(decl->file(), 0x7317, -1).text, "NOTES       ");

    // Imported keys have no key object of the declaration: the tool makes
    // one that points at the imported block.
    ASSERT_EQ(val(decl->file()->block->keyCount), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        VdlKeyDecl imported{};
        imported.block = &decl->file()->block->keys[i];
        imported.file = decl->file();
        VdlKeyDecl* declared = maker->key(i);
        for (int32_t property : {0x731A, 0x731B, 0x731C, 0x731D, 0x7C01})
            EXPECT_EQ(getKeyProp(&imported, property).text, getKeyProp(declared, property).text) << std::hex << property;
        for (intptr_t c = 1; c <= 2; ++c)
            EXPECT_EQ(getKeyProp(&imported, 0x731F, c).text, getKeyProp(declared, 0x731F, c).text);
    }
}

// The same import through the design-time interface object.
TEST(Import, ThroughTheInterfaceObject) {
    TempDir dir;
    auto maker = created(fieldsOnlyDecl(dir.file("t")));
    auto reg = call(maker->file(), FILE_SEND, nullptr, {}, {"REGISTER"});
    const auto* registration = reinterpret_cast<const V21DrvReg*>(reg.value);
    ASSERT_NE(registration, nullptr);
    auto* object = reinterpret_cast<driver::InterfaceFactory>(registration->interfaceFactory)();
    auto decl = bareDecl(dir.file("t"));
    EXPECT_EQ(object->import(decl->file()), 0);
    ASSERT_NE(val(decl->file()->block), nullptr);
    EXPECT_EQ(val(decl->file()->block->fieldCount), 3u);
    EXPECT_TRUE(object->dropReference());
}

}  // namespace
