// A bare declaration reads the table's structure through the driver;
// vdl reads it back through the file and key properties.
#include "imported_structure.h"

#include <fmt/core.h>

#include <stdexcept>

#include "table_session.h"

namespace vdl::cli {

namespace {

std::string trimmedRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Turns property answers into schema definitions. It keeps only a reference, so the session must
// outlive it, and the import must have succeeded before anything is asked.
class ImportedTable {
public:
    explicit ImportedTable(TableSession& session) : session_(session) {}

    // The property's number travels as text and n as the integer argument. An answer without text
    // becomes an empty string, which number() reads as 0 and the flag tests read as unset.
    std::string fileProperty(int32_t number, intptr_t n = 0) {
        return call(session_.file(), FILE_GETPROP, nullptr, {n}, {std::to_string(number)}).text.value_or("");
    }
    std::string keyProperty(VdlKeyDecl* key, int32_t number, intptr_t n = 0) {
        return call(session_.file(), KEY_GETPROP, key, {n}, {std::to_string(number)}).text.value_or("");
    }
    // Text that does not start with a number makes stoul throw, so only numeric properties belong
    // here.
    uint32_t number(const std::string& text) { return text.empty() ? 0 : static_cast<uint32_t>(std::stoul(text)); }

    // Fields are counted from 1. Whatever a schema cannot hold is refused with an exception, so no
    // partial structure is returned.
    ColumnDef field(intptr_t n) {
        ColumnDef c;
        c.name = trimmedRight(fileProperty(0x7316, n));
        const std::string type = fileProperty(0x7C01, n);
        if (number(fileProperty(0x7323, n)) > 0)
            throw std::runtime_error(fmt::format("field {} is an array, which a schema does not express", quotedText(c.name)));
        if (type == "BYTE") c.type = ColumnType::Byte;
        else if (type == "SHORT") c.type = ColumnType::Short;
        else if (type == "LONG") c.type = ColumnType::Long;
        else if (type == "REAL") c.type = ColumnType::Real;
        else if (type == "DECIMAL") c.type = ColumnType::Decimal;
        else if (type == "STRING") c.type = ColumnType::String;
        else if (type == "GROUP")
            throw std::runtime_error(fmt::format("field {} is a group, which a schema does not express", quotedText(c.name)));
        else
            throw std::runtime_error(fmt::format("field {} is of a type vdl does not know ({})", quotedText(c.name), type));
        // The length must end up in bytes, because importStructure adds the lengths up to check
        // the offsets. A decimal answered as 9 digits becomes (9 + 1) / 2 = 5 bytes.
        c.length = number(fileProperty(0x7CB9, n));
        // A decimal's size is answered as its number of digits, 2 x bytes - 1.
        if (c.type == ColumnType::Decimal) c.length = (c.length + 1) / 2;
        if (c.type == ColumnType::Decimal) c.decimals = static_cast<uint8_t>(number(fileProperty(0x7322, n)));
        if (c.type == ColumnType::String) c.picture = fileProperty(0x7353, n);
        return c;
    }

    // The imported key has no key object of the declaration: one is made
    // here that points at the key's block.
    KeyDef key(uint32_t i, const TableSchema& schema) {
        // The object lives only for this call. The index i counts from 0 and must be below the
        // block's key count, since it is used here unchecked.
        VdlKeyDecl object{};
        object.block = &session_.file()->block->keys[i];
        object.file = session_.file();
        KeyDef k;
        k.name = trimmedRight(keyProperty(&object, 0x7317));
        k.index = keyProperty(&object, 0x7C01) == "INDEX";
        // This flag is set by an empty answer, while the two after it are set by a non-empty one.
        k.unique = keyProperty(&object, 0x731B).empty();
        k.caseInsensitive = !keyProperty(&object, 0x731D).empty();
        k.nullsLeftOut = !keyProperty(&object, 0x731C).empty();
        const uint32_t components = number(keyProperty(&object, 0x731A));
        for (uint32_t c = 1; c <= components; ++c) {
            // Components and the field numbers they name both count from 1. Zero, which is also
            // what an empty answer gives, is refused before the subtraction below could wrap
            // round. The names come from the schema, so its fields must be complete before a key
            // is read.
            const uint32_t field = number(keyProperty(&object, 0x731F, c));
            if (field == 0 || field > schema.fields.size())
                throw std::runtime_error(fmt::format("key {} names no field as its component {}", quotedText(k.name), c));
            k.components.push_back(schema.fields[field - 1].name);
        }
        return k;
    }

private:
    TableSession& session_;
};

}  // namespace

// Returns nothing when no table was chosen, and throws when the import fails or the structure does
// not fit a schema. The order matters: the import fills the block, fields are read next, then the
// keys that refer to them, then the memo that borrows their prefix.
std::optional<ImportedStructure> importStructure(const std::string& dataFile, const std::string& owner,
                                                 const std::string& driver) {
    TableSession session(driver);
    TableSchema bare;
    // Only the owner is declared; fields and keys are left for the import to supply.
    bare.owner = owner;
    session.declare(bare, dataFile, false);
    const CallResult imported = call(session.file(), FILE_SEND, nullptr, {}, {"IMPORTFILE"});
    // A bare declaration is never open: 37 is the select-file window cancelled.
    if (imported.error == VDL_E_FILE_OPEN) return std::nullopt;
    if (imported.error != 0)
        throw DriverError(fmt::format("cannot import {}: {}", dataFile.empty() ? std::string("a table") : dataFile,
                                      errorText(imported.error)),
                          imported.error);
    const Drv_FCB* block = session.file()->block;
    if (!block || block->fieldCount == 0) return std::nullopt;  // the window was cancelled

    ImportedTable t(session);
    ImportedStructure result;
    TableSchema& s = result.schema;
    s.owner = block->ownerString ? block->ownerString : "";
    s.oem = oemText();
    s.scrambled = !t.fileProperty(0x7313).empty();
    const uint32_t fields = t.number(t.fileProperty(0x7312));
    // A schema lays its fields end to end: a table whose fields leave gaps
    // (or overlap) cannot be written as one.
    uint32_t expected = 0;
    for (uint32_t n = 1; n <= fields; ++n) {
        s.fields.push_back(t.field(n));
        // The block's array counts from 0 while n counts from 1. Fields of 4 and 20 bytes must lie
        // at offsets 0 and 4, leaving expected at 24. A number beyond the block's own count has no
        // offset to compare and takes the expected one.
        const uint32_t offset = n <= block->fieldCount ? uint32_t{block->fields[n - 1].fieldOffset} : expected;
        if (offset != expected)
            throw std::runtime_error(fmt::format("field {} lies at offset {}, not after the field before it",
                                                 quotedText(s.fields.back().name), offset));
        result.fieldOffsets.push_back(offset);
        expected += s.fields.back().length;
    }
    // The loop compares only where fields start, so bytes left over after the last field show up
    // here.
    if (expected != block->recordLength)
        throw std::runtime_error(
            fmt::format("the fields take {} of the record's {} bytes", expected, uint32_t{block->recordLength}));
    const uint32_t keys = t.number(t.fileProperty(0x730F));
    // Both counts bound the loop because key() indexes the block's array directly.
    for (uint32_t i = 0; i < keys && i < block->keyCount; ++i) s.keys.push_back(t.key(i, s));
    if (t.number(t.fileProperty(0x7311)) > 0) {
        MemoDef m;
        // The data file keeps the memo's name without its prefix; the
        // fields' prefix is given back to it.
        m.name = trimmedRight(t.fileProperty(0x7317, -1));
        const std::string& first = s.fields.front().name;
        // A first field CUS:Name has its colon at 3, so a memo Notes becomes CUS:Notes. Longer
        // prefixes are not carried over, and a memo name that already has a colon stays as it is.
        const size_t colon = first.find(':');
        if (colon != std::string::npos && colon <= 3 && m.name.find(':') == std::string::npos)
            m.name = first.substr(0, colon + 1) + m.name;
        m.size = t.number(t.fileProperty(0x7CB9, -1));
        s.memo = m;
    }
    return result;
}

}  // namespace vdl::cli
