/*
 * Reads a table description from JSON, checks it, writes it back as JSON and turns it into the
 * FileDecl that a table is opened with. schemaFromJson checks the shape and JSON types, then hands
 * the finished TableSchema to validateSchema, which holds the rules between fields, keys and memo;
 * the first problem found is thrown as a SchemaError through fail. fileDeclFor does no checking of
 * its own: it needs at least one field, key components that name fields, and rising key numbers,
 * so the schema must have passed validateSchema. The flag behind setOemText is shared by the whole
 * process and is combined with the schema's own flag in schemaToJson and fileDeclFor, so it has to
 * be set before they run.
 */
#include "schema.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/core.h>

#include "datafile/stored_name.h"

namespace vdl::cli {

using nlohmann::json;

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 0x7F are where char is signed. In the default "C" locale only a to z change, so
// names that differ in the case of an accented letter count as different.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Strips blanks and NULs alike, in any mix, since a fixed-size name may be padded with either.
// Text made only of padding comes back empty.
std::string trimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// Being noreturn, it lets callers use a value right after its check without an else branch.
[[noreturn]] void fail(const std::string& where, const std::string& problem) {
    throw SchemaError(where.empty() ? problem : where + ": " + problem);
}

// A misspelt optional property would otherwise be ignored and its default used without a word. The
// comparison is exact, so "Name" is not accepted for "name".
void onlyKnown(const json& object, std::initializer_list<const char*> known, const std::string& where) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::none_of(known.begin(), known.end(), [&](const char* k) { return it.key() == k; }))
            fail(where, fmt::format("unknown property {}", quotedText(it.key())));
    }
}

// An absent optional property and a present "" both give empty text. A required one only has to be
// present; empty names are caught later by validateSchema. A JSON null is not a string and is
// refused.
std::string textOf(const json& object, const char* name, const std::string& where, bool required) {
    auto it = object.find(name);
    if (it == object.end()) {
        if (required) fail(where, fmt::format("\"{}\" is missing", name));
        return {};
    }
    if (!it->is_string()) fail(where, fmt::format("\"{}\" must be a string", name));
    return it->get<std::string>();
}

bool flagOf(const json& object, const char* name, const std::string& where, bool fallback) {
    auto it = object.find(name);
    if (it == object.end()) return fallback;
    if (!it->is_boolean()) fail(where, fmt::format("\"{}\" must be true or false", name));
    return it->get<bool>();
}

// A number written as 8.0 is parsed as a real and refused. Whole numbers above the int64_t range
// turn negative in the conversion, so the callers' tests for values below 0 catch them too.
std::optional<int64_t> numberOf(const json& object, const char* name, const std::string& where) {
    auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    if (!it->is_number_integer()) fail(where, fmt::format("\"{}\" must be a whole number", name));
    return it->get<int64_t>();
}

std::optional<ColumnType> typeFromName(const std::string& name) {
    static const std::pair<const char*, ColumnType> names[] = {
        {"byte", ColumnType::Byte},       {"short", ColumnType::Short},   {"long", ColumnType::Long},
        {"real", ColumnType::Real},       {"decimal", ColumnType::Decimal}, {"string", ColumnType::String}};
    for (const auto& [n, t] : names)
        if (name == n) return t;
    return std::nullopt;
}

// 0 marks a type whose length the schema has to give; schemaFromJson and validateSchema both test
// for it.
uint32_t fixedLength(ColumnType type) {
    switch (type) {
        case ColumnType::Byte: return 1;
        case ColumnType::Short: return 2;
        case ColumnType::Long: return 4;
        case ColumnType::Real: return 8;
        default: return 0;
    }
}

FieldType runtimeType(ColumnType type) {
    switch (type) {
        case ColumnType::Byte: return FieldType::Byte;
        case ColumnType::Short: return FieldType::Short;
        case ColumnType::Long: return FieldType::Long;
        case ColumnType::Real: return FieldType::Real;
        case ColumnType::Decimal: return FieldType::Decimal;
        case ColumnType::String: return FieldType::String;
    }
    return FieldType::String;
}

// Length of the UTF-8 sequence that starts text[i], or 0 when none does.
size_t utf8Length(std::string_view text, size_t i) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = at(i);
    // The leading bits give the length: 0xC3 >> 5 is 0x6, so 2 bytes; 0xE2 >> 4 is 0xE, so 3. A
    // continuation byte such as 0x80 matches none and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // This has to come before the loops below, which read up to n bytes without a bounds check.
    if (n == 0 || i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((at(i + k) & 0xC0) != 0x80) return 0;
    // The lead byte keeps its payload bits and each further byte adds six. For E2 82 AC: 0x02,
    // then 0x82, then 0x20AC.
    uint32_t code = n == 1 ? c : n == 2 ? c & 0x1Fu : n == 3 ? c & 0x0Fu : c & 0x07u;
    for (size_t k = 1; k < n; ++k) code = (code << 6) | (at(i + k) & 0x3Fu);
    // Indexed by sequence length: the smallest code point that needs that many bytes. C0 AF
    // decodes to 0x2F, below 0x80, so this overlong form is refused.
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

// Makes text fit for a message whatever bytes it holds: valid UTF-8 is copied, while control
// characters and stray bytes become \xNN. The limit counts input bytes, and a sequence that starts
// before it is copied whole, so up to three bytes more may be taken but no character is cut in
// half.
std::string quotedText(std::string_view text, size_t limit) {
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size() && i < limit) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t n = utf8Length(text, i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (n == 0 || c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02X}", c);
            // With n left at 0 for a stray byte, the loop would never move on.
            n = 1;
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    if (i < text.size()) out += "...";
    out += '"';
    return out;
}

bool holdsControl(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // would pass for control characters.
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

bool validUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8Length(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// These words must stay the same as those in typeFromName, or a schema written by schemaToJson
// could not be read back.
const char* typeName(ColumnType type) {
    switch (type) {
        case ColumnType::Byte: return "byte";
        case ColumnType::Short: return "short";
        case ColumnType::Long: return "long";
        case ColumnType::Real: return "real";
        case ColumnType::Decimal: return "decimal";
        case ColumnType::String: return "string";
    }
    return "?";
}

uint32_t TableSchema::recordLength() const {
    uint32_t total = 0;
    for (const ColumnDef& c : fields) total += c.length;
    return total;
}

// Returns a position counted from 0, or -1 for no match; case is ignored. The first match wins,
// and in a validated schema it is the sole one, because names that differ only in case are
// refused.
int TableSchema::columnIndex(const std::string& name) const {
    std::string wanted = upper(name);
    for (size_t i = 0; i < fields.size(); ++i)
        if (upper(fields[i].name) == wanted) return static_cast<int>(i);
    return -1;
}

// Checks without changing the schema: a key number left at 0 is worked out for the tests but not
// stored. Fields come first because the key and memo checks look up their names and lengths.
void validateSchema(const TableSchema& schema) {
    if (schema.fields.empty()) fail("", "the table needs at least one field");
    std::set<std::string> names;
    for (const ColumnDef& c : schema.fields) {
        std::string where = "field " + quotedText(c.name);
        if (c.name.empty()) fail("field", "a field has no name");
        if (holdsControl(c.name)) fail(where, "the name holds a control character");
        if (c.name.find_first_of(" ,\"") != std::string::npos) fail(where, "the name holds a space, comma or quote");
        // Puts the name into its 16-byte stored form and back; it is accepted only when it
        // survives unchanged.
        std::string stored = trimRight(std::string(reinterpret_cast<const char*>(datafile::storedFieldName(c.name).data()), 16));
        if (stored != c.name) fail(where, fmt::format("the name is longer than the file keeps (it would be stored as {})", quotedText(stored)));
        if (!names.insert(upper(c.name)).second) fail(where, "the name is used twice");
        uint32_t fixed = fixedLength(c.type);
        if (fixed != 0 && c.length != fixed)
            fail(where, fmt::format("a {} field is {} bytes long, not {}", typeName(c.type), fixed, c.length));
        if (c.type == ColumnType::Decimal) {
            // The length is tested before the decimal places because 2 * 0 - 1 would wrap to a
            // huge unsigned number and let any count through. With 5 bytes the bound below is 9.
            if (c.length < 1 || c.length > 16) fail(where, "a decimal field is 1 to 16 bytes long");
            if (c.decimals > 2 * c.length - 1)
                fail(where, fmt::format("{} bytes hold at most {} decimal places", c.length, 2 * c.length - 1));
        } else if (c.decimals != 0) {
            fail(where, "only decimal fields have decimal places");
        }
        if (c.type == ColumnType::String && (c.length < 1 || c.length > 65000))
            fail(where, "a string field is 1 to 65000 bytes long");
        if (!c.picture.empty()) {
            if (c.type != ColumnType::String) fail(where, "only string fields have a picture");
            if (c.picture[0] != '@') fail(where, "a picture starts with \"@\"");
            if (c.picture.size() > 250) fail(where, "the picture is too long");
        }
    }
    // A record of 65530 bytes gives 65535 and passes; 65531 is refused.
    if (schema.recordLength() + 5 > 0xFFFF)
        fail("", fmt::format("the record is {} bytes long; at most 65530 fit a record slot", schema.recordLength()));
    if (schema.keys.size() > 255) fail("", "a table has at most 255 keys");
    std::set<std::string> keyNames;
    uint32_t lastNumber = 0;
    for (const KeyDef& k : schema.keys) {
        std::string where = "key " + quotedText(k.name);
        if (k.name.empty()) fail("key", "a key has no name");
        if (holdsControl(k.name)) fail(where, "the name holds a control character");
        if (k.name.size() > 16) fail(where, "a key name has at most 16 characters");
        // A number of 0 takes the one after the previous key, so 0, 5, 0 count as 1, 5, 6. Given
        // numbers may leave gaps but must rise, since fileDeclFor places keys by number and cannot
        // go back.
        uint32_t number = k.number != 0 ? k.number : lastNumber + 1;
        if (number <= lastNumber || number > 255) fail(where, fmt::format("key number {} does not follow {}", number, lastNumber));
        lastNumber = number;
        if (!keyNames.insert(upper(k.name)).second) fail(where, "the name is used twice");
        if (k.components.empty()) fail(where, "a key needs at least one component");
        // A component's full field length counts, and a field named twice counts twice.
        uint32_t length = 0;
        for (const std::string& part : k.components) {
            int i = schema.columnIndex(part);
            if (i < 0) fail(where, fmt::format("component {} is not a field of the table", quotedText(part)));
            length += schema.fields[static_cast<size_t>(i)].length;
        }
        if (length > 245) fail(where, fmt::format("the key value is {} bytes long; at most 245 fit", length));
    }
    if (schema.memo) {
        std::string where = "memo " + quotedText(schema.memo->name);
        if (schema.memo->name.empty()) fail("memo", "the memo has no name");
        if (holdsControl(schema.memo->name)) fail(where, "the name holds a control character");
        if (names.count(upper(schema.memo->name)))
            fail(where, "a field has the same name (records are read and written by name)");
        if (schema.memo->size < 1 || schema.memo->size > 0xFFFF) fail(where, "a memo holds 1 to 65535 bytes");
        // Without a colon, find gives npos and npos + 1 wraps to 0, so the whole name is kept.
        // "PRE:NOTES" leaves "NOTES", 5 characters.
        std::string bare = schema.memo->name.substr(schema.memo->name.find(':') + 1);
        if (bare.size() > 12) fail(where, "the memo name (after its prefix) has at most 12 characters");
    }
    if (schema.scrambled && schema.owner.empty()) fail("scrambled", "scrambled records need an owner string");
}

namespace {
// Can only add to a schema's own setting: false here does not switch off a schema that has oem
// set.
bool oemTables = false;
}  // namespace

void setOemText(bool oem) { oemTables = oem; }
bool oemText() { return oemTables; }

TableSchema schemaFromJson(const json& root) {
    if (!root.is_object()) fail("", "the schema must be a JSON object");
    // "facts" is accepted here, in keys and in the memo, but never read, so a description carrying
    // it still loads.
    onlyKnown(root, {"fields", "keys", "memo", "owner", "oem", "scrambled", "facts"}, "schema");
    TableSchema schema;
    auto fields = root.find("fields");
    if (fields == root.end() || !fields->is_array()) fail("schema", "\"fields\" must be a list of fields");
    for (size_t i = 0; i < fields->size(); ++i) {
        const json& f = (*fields)[i];
        // Counted from 1, and used until the name has been read; later messages give the name
        // instead.
        std::string where = fmt::format("field {}", i + 1);
        if (!f.is_object()) fail(where, "must be an object");
        ColumnDef c;
        c.name = textOf(f, "name", where, true);
        where = "field " + quotedText(c.name);
        onlyKnown(f, {"name", "type", "length", "decimals", "picture"}, where);
        std::string type = textOf(f, "type", where, true);
        auto t = typeFromName(type);
        if (!t) fail(where, fmt::format("unknown type {} (byte, short, long, real, decimal or string)", quotedText(type)));
        c.type = *t;
        auto length = numberOf(f, "length", where);
        // Tested on the 64-bit value before it is narrowed: 4294967300 would otherwise come
        // through as a length of 4.
        if (length && (*length < 0 || *length > 0xFFFF)) fail(where, "the length is out of range");
        if (!length && fixedLength(c.type) == 0) fail(where, fmt::format("a {} field needs a length", type));
        // A length given for a fixed-size type is kept as it is, so that validateSchema can refuse
        // a long of 2 bytes instead of it being quietly corrected.
        c.length = length ? static_cast<uint32_t>(*length) : fixedLength(c.type);
        auto decimals = numberOf(f, "decimals", where);
        // Also keeps the cast to uint8_t exact; 256 would become 0.
        if (decimals && (*decimals < 0 || *decimals > 31)) fail(where, "decimals must be 0 to 31");
        c.decimals = static_cast<uint8_t>(decimals.value_or(0));
        c.picture = textOf(f, "picture", where, false);
        schema.fields.push_back(std::move(c));
    }
    if (auto keys = root.find("keys"); keys != root.end()) {
        if (!keys->is_array()) fail("schema", "\"keys\" must be a list of keys");
        for (size_t i = 0; i < keys->size(); ++i) {
            const json& k = (*keys)[i];
            std::string where = fmt::format("key {}", i + 1);
            if (!k.is_object()) fail(where, "must be an object");
            KeyDef key;
            key.name = textOf(k, "name", where, true);
            where = "key " + quotedText(key.name);
            onlyKnown(k, {"name", "components", "unique", "case_insensitive", "nulls_left_out", "index", "facts"},
                      where);
            auto parts = k.find("components");
            if (parts == k.end() || !parts->is_array()) fail(where, "\"components\" must be a list of field names");
            for (const json& p : *parts) {
                if (!p.is_string()) fail(where, "\"components\" must be a list of field names");
                key.components.push_back(p.get<std::string>());
            }
            // Must be read before "unique", whose default is its opposite: with neither given the
            // key is unique, and with "index" alone true it is not. Only an explicit true for both
            // is refused.
            key.index = flagOf(k, "index", where, false);
            key.unique = flagOf(k, "unique", where, !key.index);
            if (key.index && key.unique) fail(where, "an index is never unique");
            key.caseInsensitive = flagOf(k, "case_insensitive", where, false);
            key.nullsLeftOut = flagOf(k, "nulls_left_out", where, false);
            schema.keys.push_back(std::move(key));
        }
    }
    // A null memo means the same as none, whereas null for "keys" is refused because it is not a
    // list.
    if (auto memo = root.find("memo"); memo != root.end() && !memo->is_null()) {
        if (!memo->is_object()) fail("memo", "must be an object");
        MemoDef m;
        m.name = textOf(*memo, "name", "memo", true);
        std::string where = "memo " + quotedText(m.name);
        onlyKnown(*memo, {"name", "size", "binary", "facts"}, where);
        auto size = numberOf(*memo, "size", where);
        if (!size) fail(where, "\"size\" is missing");
        if (*size < 0 || *size > 0xFFFFF) fail(where, "the size is out of range");
        m.size = static_cast<uint32_t>(*size);
        m.binary = flagOf(*memo, "binary", where, false);
        schema.memo = std::move(m);
    }
    schema.owner = textOf(root, "owner", "schema", false);
    schema.oem = flagOf(root, "oem", "schema", false);
    schema.scrambled = flagOf(root, "scrambled", "schema", false);
    // Comes last because the rules cross properties: components need the field list, and scrambled
    // needs the owner.
    validateSchema(schema);
    return schema;
}

// Writes only properties that schemaFromJson accepts, so the result can be read back. Key numbers
// are not among them; only the order of the keys is kept.
json schemaToJson(const TableSchema& schema) {
    json root = json::object();
    json fields = json::array();
    for (const ColumnDef& c : schema.fields) {
        json f = {{"name", c.name}, {"type", typeName(c.type)}, {"length", c.length}};
        if (c.type == ColumnType::Decimal) f["decimals"] = c.decimals;
        if (!c.picture.empty()) f["picture"] = c.picture;
        fields.push_back(std::move(f));
    }
    root["fields"] = std::move(fields);
    json keys = json::array();
    for (const KeyDef& k : schema.keys) {
        keys.push_back({{"name", k.name},
                        {"components", k.components},
                        {"unique", k.unique},
                        {"case_insensitive", k.caseInsensitive},
                        {"nulls_left_out", k.nullsLeftOut},
                        {"index", k.index}});
    }
    root["keys"] = std::move(keys);
    if (schema.memo)
        root["memo"] = {{"name", schema.memo->name}, {"size", schema.memo->size}, {"binary", schema.memo->binary}};
    if (!schema.owner.empty()) root["owner"] = schema.owner;
    // The process-wide setting is written out as well, so the JSON tells how the table is
    // declared, not just what the schema said.
    root["oem"] = schema.oem || oemText();
    root["scrambled"] = schema.scrambled;
    return root;
}

// Fills keyPositions, when given, with the place of each schema key in fileDecl.keys, counted from
// 0 and in schema order. Callers need it once gaps shift the keys: numbers 1 and 4 give positions
// 0 and 3. Field references inside keys count from 1, hence the + 1 on columnIndex.
FileDecl fileDeclFor(const TableSchema& schema, const std::string& path, bool create, std::vector<size_t>* keyPositions) {
    FileDecl fileDecl;
    fileDecl.name = path;
    fileDecl.owner = schema.owner;
    if (create) fileDecl.attributes |= VDL_FO_CREATE;
    if (schema.oem || oemText()) fileDecl.attributes |= VDL_FO_OEM;
    if (schema.scrambled) fileDecl.attributes |= VDL_FO_ENCRYPTED;
    for (const ColumnDef& c : schema.fields) {
        FieldDecl f;
        f.name = c.name;
        f.type = runtimeType(c.type);
        f.elementSize = c.length;
        f.decimalPlaces = c.decimals;
        f.picture = c.picture;
        fileDecl.fields.push_back(std::move(f));
    }
    if (keyPositions) keyPositions->clear();
    // Gaps in the key numbers are filled with temporary keys over the
    // shortest field: each takes its number; the driver keeps it in a file
    // of its own while the table is open, and vdl never reads by it.
    int32_t shortest = 1;
    // The strict comparison keeps the first of equally short fields: lengths 20, 4, 4 give 2,
    // counted from 1 as components are.
    for (size_t i = 0; i < schema.fields.size(); ++i)
        if (schema.fields[i].length < schema.fields[static_cast<size_t>(shortest) - 1].length) shortest = static_cast<int32_t>(i) + 1;
    for (const KeyDef& k : schema.keys) {
        // With one key declared and number 4 next, 4 > 2 and 4 > 3 add gaps 2 and 3, then 4 > 4
        // ends the loop. A number of 0 adds none, so the key takes the next place.
        while (k.number > fileDecl.keys.size() + 1) {
            KeyDecl gap;
            gap.label = fmt::format("VDL:GAP{}", fileDecl.keys.size() + 1);
            gap.attributes = VDL_KEY_ATTR_0010 | VDL_KEY_DUPLICATES;
            gap.components = {shortest};
            fileDecl.keys.push_back(std::move(gap));
        }
        // Taken before the key is appended, while the size is still the index it will get.
        if (keyPositions) keyPositions->push_back(fileDecl.keys.size());
        KeyDecl key;
        key.label = k.name;
        // An index allows duplicates whatever its unique flag says.
        if (!k.unique || k.index) key.attributes |= VDL_KEY_DUPLICATES;
        if (k.caseInsensitive) key.attributes |= VDL_KEY_NOCASE;
        if (k.nullsLeftOut) key.attributes |= VDL_KEY_ATTR_0002;
        if (k.index) key.attributes |= VDL_KEY_INDEX;
        // Descriptor numbers count from 1 in declaration order.
        for (const std::string& part : k.components) key.components.push_back(schema.columnIndex(part) + 1);
        fileDecl.keys.push_back(std::move(key));
    }
    if (schema.memo) {
        MemoDecl m{schema.memo->name, schema.memo->name, schema.memo->size,
                   static_cast<uint8_t>(schema.memo->binary ? VDL_MEMO_BINARY : 0)};
        fileDecl.memos.push_back(std::move(m));
    }
    return fileDecl;
}

}  // namespace vdl::cli
