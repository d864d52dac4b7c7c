#include "table_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/core.h>

#include "common/le.h"
#include "datafile/scramble.h"
#include "keys/key_file_name.h"

namespace vdl::cli {

namespace fs = std::filesystem;

namespace {

std::string trimmed(const uint8_t* p, size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

std::string replaceExtension(const std::string& path, const char* extension) {
    fs::path p(path);
    p.replace_extension(extension);
    return p.string();
}

// Bytes [offset, offset + n) of the file, or a TableError naming the table
// part that lies beyond the end.
const uint8_t* at(const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t n, const std::string& what) {
    if (offset + n > bytes.size()) throw TableError(fmt::format("{} run past the descriptor area (offset {})", what, offset));
    return bytes.data() + offset;
}

}  // namespace

std::string dataFileName(const std::string& table) {
    fs::path p(table);
    if (!p.has_extension()) p += ".DAT";
    return p.string();
}

std::string memoFileName(const std::string& dataFile) { return replaceExtension(dataFile, ".MEM"); }

std::string keyFileName(const std::string& dataFile, uint32_t keyNumber, bool index) {
    return replaceExtension(dataFile, keys::keyFileExtension(keyNumber, index).data());
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw TableError(fmt::format("{}: cannot be opened", path));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw TableError(fmt::format("{}: cannot be read", path));
    return bytes;
}

TableLayout readLayout(const std::string& table, const std::string& owner) {
    TableLayout t;
    t.dataFile = dataFileName(table);
    if (!fileExists(t.dataFile)) throw TableError(fmt::format("{}: no such data file", t.dataFile));
    std::error_code ec;
    t.fileSize = fs::file_size(t.dataFile, ec);
    if (ec) throw TableError(fmt::format("{}: {}", t.dataFile, ec.message()));
    if (t.fileSize < datafile::kHeaderSize)
        throw TableError(fmt::format("{}: {} bytes, shorter than the 85-byte header", t.dataFile, t.fileSize));

    std::ifstream in(t.dataFile, std::ios::binary);
    std::vector<uint8_t> head(datafile::kHeaderSize);
    if (!in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size())))
        throw TableError(fmt::format("{}: the header cannot be read", t.dataFile));
    uint16_t signature = le::u16(head.data());
    if (signature != datafile::kSignature)
        throw TableError(fmt::format("{}: not a data file (signature 0x{:04X})", t.dataFile, signature));
    bool ownerFile = (le::u16(head.data() + 2) & datafile::kAttrOwner) != 0;
    t.scrambleWord = datafile::deriveScrambleWord(owner);
    if (datafile::headerFromDisk(head.data(), ownerFile, t.scrambleWord) != 0)
        throw TableError(fmt::format("{}: the header checksum does not match ({})", t.dataFile,
                                     owner.empty() ? "damage, or the table has an owner string: give it with --owner"
                                                   : "wrong owner string, or damage"));
    t.header = datafile::DataHeader::decode(head.data());
    const datafile::DataHeader& h = t.header;

    // The descriptor tables lie between the header and dataOffset.
    uint64_t area = std::min<uint64_t>(h.dataOffset, t.fileSize);
    if (area < datafile::kHeaderSize) area = datafile::kHeaderSize;
    std::vector<uint8_t> bytes(area);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(area)))
        throw TableError(fmt::format("{}: the descriptor tables cannot be read", t.dataFile));

    uint64_t offset = datafile::kHeaderSize;
    for (uint32_t i = 0; i < h.storedFields; ++i) {
        uint8_t d[datafile::kFieldDescriptorSize];
        std::copy_n(at(bytes, offset, sizeof d, fmt::format("field descriptor {}", i + 1)), sizeof d, d);
        if (ownerFile) datafile::scramble(t.scrambleWord, d, datafile::kFieldScrambled);
        t.fields.push_back(datafile::FieldDescriptor::decode(d));
        t.fieldNames.push_back(trimmed(t.fields.back().descName.data(), 16));
        offset += sizeof d;
    }
    for (uint32_t i = 0; i < h.storedKeys; ++i) {
        StoredKey k;
        uint8_t d[datafile::kKeyDescriptorSize];
        std::copy_n(at(bytes, offset, sizeof d, fmt::format("key descriptor {}", i + 1)), sizeof d, d);
        if (ownerFile) datafile::scramble(t.scrambleWord, d, datafile::kKeyScrambled);
        k.head = datafile::KeyDescriptor::decode(d);
        offset += sizeof d;
        for (uint32_t c = 0; c < k.head.keyComponents; ++c) {
            uint8_t e[datafile::kComponentSize];
            std::copy_n(at(bytes, offset, sizeof e, fmt::format("key {} component {}", i + 1, c + 1)), sizeof e, e);
            if (ownerFile) datafile::scramble(t.scrambleWord, e, datafile::kComponentScrambled);
            k.components.push_back(datafile::ComponentDescriptor::decode(e));
            offset += sizeof e;
        }
        k.name = trimmed(k.head.keyDescName.data(), 16);
        k.file = keyFileName(t.dataFile, i + 1, (k.head.keyFlags & datafile::kKeyFlagIndex) != 0);
        t.keys.push_back(std::move(k));
    }
    for (uint32_t i = 0; i < h.storedPictures; ++i) {
        uint16_t length = le::u16(at(bytes, offset, 2, fmt::format("picture {}", i + 1)));
        std::vector<uint8_t> text(at(bytes, offset + 2, length, fmt::format("picture {}", i + 1)),
                                  static_cast<const uint8_t*>(bytes.data() + offset + 2 + length));
        if (ownerFile) datafile::scramble(t.scrambleWord, text.data(), text.size());
        t.pictures.push_back(trimmed(text.data(), text.size()));
        offset += 2u + length;
    }
    t.tablesEnd = offset;
    t.namePrefix = trimmed(h.namePrefix.data(), 3);
    if (h.fileAttributes & datafile::kAttrMemo) {
        std::string bare = trimmed(h.memoFieldName.data(), 12);
        t.memoName = t.namePrefix.empty() ? bare : t.namePrefix + ":" + bare;
    }
    return t;
}

TableSchema schemaOf(const TableLayout& t, const std::string& owner) {
    TableSchema s;
    s.owner = owner;
    s.scrambled = (t.header.fileAttributes & datafile::kAttrScrambled) != 0;
    uint32_t expected = 0;
    for (size_t i = 0; i < t.fields.size(); ++i) {
        const datafile::FieldDescriptor& d = t.fields[i];
        const std::string& name = t.fieldNames[i];
        if (d.arrayNumber != 0) throw TableError(fmt::format("field \"{}\" is an array, which vdl does not handle", name));
        if (d.descOffset != expected)
            throw TableError(fmt::format("field \"{}\" lies at offset {}, not after the field before it", name, d.descOffset));
        ColumnDef c;
        c.name = name;
        c.length = d.elementLength;
        switch (d.descType) {
            case datafile::kFileTypeLong: c.type = ColumnType::Long; break;
            case datafile::kFileTypeReal: c.type = ColumnType::Real; break;
            case datafile::kFileTypeString: c.type = ColumnType::String; break;
            case datafile::kFileTypePicture:
                c.type = ColumnType::String;
                if (d.pictureNumber == 0 || d.pictureNumber > t.pictures.size())
                    throw TableError(fmt::format("field \"{}\" names picture {}, which is not stored", name, d.pictureNumber));
                c.picture = t.pictures[d.pictureNumber - 1u];
                break;
            case datafile::kFileTypeByte: c.type = ColumnType::Byte; break;
            case datafile::kFileTypeShort: c.type = ColumnType::Short; break;
            case datafile::kFileTypeDecimal:
                c.type = ColumnType::Decimal;
                c.decimals = d.decimalPlaces;
                break;
            case datafile::kFileTypeGroup:
                throw TableError(fmt::format("field \"{}\" is a group, which vdl does not handle", name));
            default:
                throw TableError(fmt::format("field \"{}\" has the unknown type {}", name, d.descType));
        }
        expected += c.length;
        s.fields.push_back(std::move(c));
    }
    for (const StoredKey& k : t.keys) {
        KeyDef key;
        key.name = k.name;
        key.index = (k.head.keyFlags & datafile::kKeyFlagIndex) != 0;
        key.unique = (k.head.keyFlags & datafile::kKeyFlagDuplicates) == 0;
        key.caseInsensitive = (k.head.keyFlags & datafile::kKeyFlagNoCase) != 0;
        key.nullsLeftOut = (k.head.keyFlags & datafile::kKeyFlagKeepNulls) == 0;
        for (const datafile::ComponentDescriptor& c : k.components) {
            if (c.componentField == 0 || c.componentField > s.fields.size())
                throw TableError(fmt::format("key \"{}\" names field {}, which is not stored", k.name, c.componentField));
            key.components.push_back(s.fields[c.componentField - 1u].name);
        }
        s.keys.push_back(std::move(key));
    }
    if (!t.memoName.empty()) s.memo = MemoDef{t.memoName, t.header.memoWidth, false};
    return s;
}

}  // namespace vdl::cli
