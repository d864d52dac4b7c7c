/*
 * Turns the bytes of a table's data file into a layout and that layout into a schema, and reads
 * key trees and record status bytes for callers that need the raw structures. readLayout checks
 * the header before it trusts any count in it, then walks the descriptor tables with one running
 * offset and pairs the key files last. schemaOf works from the finished layout alone and opens no
 * file. Failures to read or understand a table leave as TableError, while a record slot that
 * cannot be read gives an empty result.
 */
#include "table_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/core.h>

#include "common/le.h"
#include "datafile/record_prefix.h"
#include "common/scramble.h"
#include "datafile/slot_math.h"
#include "keys/key_file_name.h"
#include "keys/key_header.h"
#include "platform/platform.h"

namespace vdl::cli {

namespace fs = std::filesystem;

namespace {

// Cuts blanks and zero bytes from the end only, in any mix, so the padding of fixed-width names
// and the closing zero of a picture both go. "ID" padded to 16 bytes gives "ID", and an all-blank
// name gives an empty string. A zero byte between letters stays, for unusableName to judge.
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
    // A part may end exactly at the end of the area: with 300 bytes, 16 bytes at offset 284 pass
    // and at 290 throw. This check is what bounds the counts and lengths taken from the file.
    if (offset + n > bytes.size()) throw TableError(fmt::format("{} run past the descriptor area (offset {})", what, offset));
    return bytes.data() + offset;
}

// A key or index file found beside the data file.
struct FoundKeyFile {
    uint32_t number;
    bool index;
    std::string path;
    std::optional<keys::KeyHeader> header;  // its first 35 bytes, when it has them
};

// The list comes out in ascending number, the key file before the index file where both exist.
// pairKeyFiles relies on that order.
std::vector<FoundKeyFile> findKeyFiles(const std::string& dataFile) {
    std::vector<FoundKeyFile> found;
    for (uint32_t n = 1; n <= kMaxKeyNumber; ++n) {
        for (bool index : {false, true}) {
            std::string path = keyFileName(dataFile, n, index);
            if (!fileExists(path)) continue;
            FoundKeyFile f{n, index, path, std::nullopt};
            std::ifstream in(path, std::ios::binary);
            uint8_t bytes[keys::kKeyHeaderSize];
            // A file shorter than the key header still goes into the list, with no header. It then
            // fits no key, but it counts among the files left and can end up as a stray.
            if (in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) f.header = keys::decodeKeyHeader(bytes);
            found.push_back(std::move(f));
        }
    }
    return found;
}

// Whether a found file can be the file of a stored key: the same kind, and
// a header of the key's shape.
bool fits(const FoundKeyFile& f, const StoredKey& k) {
    if (f.index != k.index) return false;
    if (!f.header) return false;
    // An entry in the key file is a four-byte record number followed by the key value, so a key of
    // length 20 needs an entry length of 24.
    return f.header->componentCount == k.head.keyComponents && f.header->entryLength == k.head.keyLength + 4u;
}

// One pass over keys and files together, with `next` as the first file not yet given out. Two keys
// with fitting files numbered 1 and 3 get the numbers 1 and 3, and 2 is left as a gap. Key numbers
// rise from key to key, except where the upper limit holds them.
void pairKeyFiles(TableLayout& t) {
    std::vector<FoundKeyFile> found = findKeyFiles(t.dataFile);
    size_t next = 0;
    uint32_t last = 0;  // number of the key before
    for (size_t i = 0; i < t.keys.size(); ++i) {
        StoredKey& k = t.keys[i];
        // A number is one key's: the other kind's file of the same number is a stray.
        while (next < found.size() && found[next].number <= last) t.strayKeyFiles.push_back(found[next++].path);
        bool take = next < found.size();
        // Ends in one of three ways: the file fits, the key is judged to have lost its file, or
        // the break keeps a misfit. After the break `take` is still true, so the key gets the file
        // that does not fit.
        while (take && !fits(found[next], k)) {
            size_t filesLeft = found.size() - next, keysLeft = t.keys.size() - i;
            // With three keys and files numbered 2 and 3, a file 2 that fits only the second key
            // is kept for it. The first key then gets number 1 and no file, and the other two take
            // 2 and 3.
            if (filesLeft < keysLeft && i + 1 < t.keys.size() && fits(found[next], t.keys[i + 1])) {
                take = false;  // this key has lost its file
            } else if (filesLeft > keysLeft && next + 1 < found.size() && fits(found[next + 1], k)) {
                // With two keys and files 1, 2 and 3, a file 1 that does not fit is passed over
                // when file 2 does, and the keys take 2 and 3. The look ahead goes one file only,
                // so two misfits in a row are not skipped.
                t.strayKeyFiles.push_back(found[next++].path);  // a file left from another table
            } else {
                break;
            }
        }
        if (take) {
            k.number = found[next].number;
            k.file = found[next].path;
            k.fileFound = true;
            ++next;
        } else {
            // The nearest free number after the key before, held at the limit so that keyFileName
            // is never asked for a number beyond it.
            k.number = std::min(last + 1, kMaxKeyNumber);
            k.file = keyFileName(t.dataFile, k.number, k.index);
            k.fileFound = false;
        }
        last = k.number;
    }
    for (; next < found.size(); ++next) t.strayKeyFiles.push_back(found[next].path);
    // Strays were gathered in number order from several places; sorting puts them in path order.
    std::sort(t.strayKeyFiles.begin(), t.strayKeyFiles.end());
}

// A name vdl cannot read or write records by: empty, holding a control
// character, or not UTF-8 text (vdl's names are JSON text).
bool unusableName(const std::string& name) { return name.empty() || holdsControl(name) || !validUtf8(name); }

// Used only to compare names, never to change a stored one. The cast to unsigned char is needed
// because toupper is undefined for negative values, which bytes of UTF-8 text can be where char is
// signed.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// "ORDERS" becomes "ORDERS.DAT", while "ORDERS.V2" already has an extension and is left as it is.
std::string dataFileName(const std::string& table) {
    fs::path p(table);
    if (!p.has_extension()) p += ".DAT";
    return p.string();
}

std::string memoFileName(const std::string& dataFile) { return replaceExtension(dataFile, ".MEM"); }

std::string keyFileName(const std::string& dataFile, uint32_t keyNumber, bool index) {
    return replaceExtension(dataFile, keys::keyFileExtension(keyNumber, index).data());
}

// The exact name is tried first, so it wins where a directory also holds a name that differs only
// in letter case.
std::string existingDataFileName(const std::string& table) {
    std::string name = dataFileName(table);
    if (fileExists(name)) return name;
    return platform::resolveCaseInsensitive(name);
}

void requireDataFile(const std::string& dataFile) {
    std::error_code ec;
    // The directory test has to come first, since fileExists is false for a directory too and the
    // message would then say that nothing is there.
    if (fs::is_directory(dataFile, ec)) throw TableError(fmt::format("{}: not a table: a directory", dataFile));
    if (!fileExists(dataFile)) throw TableError(fmt::format("{}: no such data file", dataFile));
}

// The error_code form keeps a failing lookup from throwing; a path that cannot be examined counts
// as not there.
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

// The steps depend on each other: size, signature, checksum, then decoding, and only then the
// tables whose counts the header holds. On any failure the partly filled layout is dropped with
// the exception.
TableLayout readLayout(const std::string& table, const std::string& owner) {
    TableLayout t;
    t.dataFile = existingDataFileName(table);
    requireDataFile(t.dataFile);
    std::error_code ec;
    t.fileSize = fs::file_size(t.dataFile, ec);
    if (ec) throw TableError(fmt::format("{}: {}", t.dataFile, ec.message()));
    if (t.fileSize < datafile::kHeaderSize)
        throw TableError(
            fmt::format("{}: not a table: {} bytes, shorter than the 85-byte header", t.dataFile, t.fileSize));

    std::ifstream in(t.dataFile, std::ios::binary);
    std::vector<uint8_t> head(datafile::kHeaderSize);
    if (!in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size())))
        throw TableError(fmt::format("{}: the header cannot be read", t.dataFile));
    uint16_t signature = le::u16(head.data());
    if (signature != datafile::kSignature)
        throw TableError(fmt::format("{}: not a table: bad signature (0x{:04X})", t.dataFile, signature));
    // The attribute word is read from the raw bytes because headerFromDisk must be told whether
    // this is an owner file before the header can be decoded.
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
    // A dataOffset smaller than the header would leave less than the header to read. Raising the
    // area to the header size is possible because the file was found to be at least that long.
    if (area < datafile::kHeaderSize) area = datafile::kHeaderSize;
    // Read again from byte 0, header included, so that an index into `bytes` is also an offset in
    // the file.
    std::vector<uint8_t> bytes(area);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(area)))
        throw TableError(fmt::format("{}: the descriptor tables cannot be read", t.dataFile));

    // The tables have no directory: fields, then keys, then pictures, each item starting where the
    // one before it ended. An item skipped or measured wrongly would shift everything after it.
    uint64_t offset = datafile::kHeaderSize;
    for (uint32_t i = 0; i < h.storedFields; ++i) {
        uint8_t d[datafile::kFieldDescriptorSize];
        std::copy_n(at(bytes, offset, sizeof d, fmt::format("field descriptor {}", i + 1)), sizeof d, d);
        // Unscrambling works on the local copy and covers only the leading part of the descriptor
        // that the constant gives. It must come before decode.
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
        // The head must be plain before the component loop, because its component count says how
        // many components follow before the next key.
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
        k.index = (k.head.keyFlags & datafile::kKeyFlagIndex) != 0;
        t.keys.push_back(std::move(k));
    }
    for (uint32_t i = 0; i < h.storedPictures; ++i) {
        // The length is stored plain even in an owner file; only the text after it is scrambled. A
        // picture of length 6 moves the offset on by 8.
        uint16_t length = le::u16(at(bytes, offset, 2, fmt::format("picture {}", i + 1)));
        std::vector<uint8_t> text(at(bytes, offset + 2, length, fmt::format("picture {}", i + 1)),
                                  static_cast<const uint8_t*>(bytes.data() + offset + 2 + length));
        if (ownerFile) datafile::scramble(t.scrambleWord, text.data(), text.size());
        t.rawPictures.emplace_back(text.begin(), text.end());
        t.pictures.push_back(trimmed(text.data(), text.size()));
        offset += 2u + length;
    }
    t.tablesEnd = offset;
    t.namePrefix = trimmed(h.namePrefix.data(), 3);
    if (h.fileAttributes & datafile::kAttrMemo) {
        std::string bare = trimmed(h.memoFieldName.data(), 12);
        // With prefix "CUS" and memo field "NOTES" the name is "CUS:NOTES". Field and key names
        // are used as stored, without a prefix being added here.
        t.memoName = t.namePrefix.empty() ? bare : t.namePrefix + ":" + bare;
    }
    // Must follow the key loop, since the pairing compares the number of files left with the
    // number of keys left.
    pairKeyFiles(t);
    return t;
}

// Stops at the first thing it cannot express, so the message names one obstacle even when there
// are several. Keys come after the fields because their components are turned into field names
// through s.fields.
TableSchema schemaOf(const TableLayout& t, const std::string& owner) {
    TableSchema s;
    s.owner = owner;
    s.scrambled = (t.header.fileAttributes & datafile::kAttrScrambled) != 0;
    // The sum of the lengths so far, which is where the next field has to start. After fields of 4
    // and 20 bytes the third must lie at 24; a gap or an overlap is refused.
    uint32_t expected = 0;
    for (size_t i = 0; i < t.fields.size(); ++i) {
        const datafile::FieldDescriptor& d = t.fields[i];
        const std::string& name = t.fieldNames[i];
        if (d.arrayNumber != 0) throw TableError(fmt::format("field {} is an array, which vdl does not handle", quotedText(name)));
        if (d.descOffset != expected)
            throw TableError(fmt::format("field {} lies at offset {}, not after the field before it", quotedText(name), d.descOffset));
        ColumnDef c;
        c.name = name;
        c.length = d.elementLength;
        switch (d.descType) {
            case datafile::kFileTypeLong: c.type = ColumnType::Long; break;
            case datafile::kFileTypeReal: c.type = ColumnType::Real; break;
            case datafile::kFileTypeString: c.type = ColumnType::String; break;
            case datafile::kFileTypePicture:
                c.type = ColumnType::String;
                // Picture numbers count from 1, so 0 names none, and the lookup below subtracts 1.
                if (d.pictureNumber == 0 || d.pictureNumber > t.pictures.size())
                    throw TableError(fmt::format("field {} names picture {}, which is not stored", quotedText(name), d.pictureNumber));
                c.picture = t.pictures[d.pictureNumber - 1u];
                break;
            case datafile::kFileTypeByte: c.type = ColumnType::Byte; break;
            case datafile::kFileTypeShort: c.type = ColumnType::Short; break;
            case datafile::kFileTypeDecimal:
                c.type = ColumnType::Decimal;
                c.decimals = d.decimalPlaces;
                break;
            case datafile::kFileTypeGroup:
                throw TableError(fmt::format("field {} is a group, which vdl does not handle", quotedText(name)));
            default:
                throw TableError(fmt::format("field {} has the unknown type {}", quotedText(name), d.descType));
        }
        expected += c.length;
        s.fields.push_back(std::move(c));
    }
    for (const StoredKey& k : t.keys) {
        KeyDef key;
        key.name = k.name;
        key.number = k.number;
        key.index = k.index;
        // Two of the three flags are stored in the opposite sense to the schema: a key is unique
        // when the duplicates bit is clear, and nulls are left out when the keep-nulls bit is
        // clear.
        key.unique = (k.head.keyFlags & datafile::kKeyFlagDuplicates) == 0;
        key.caseInsensitive = (k.head.keyFlags & datafile::kKeyFlagNoCase) != 0;
        key.nullsLeftOut = (k.head.keyFlags & datafile::kKeyFlagKeepNulls) == 0;
        for (const datafile::ComponentDescriptor& c : k.components) {
            // Components name fields by a number that counts from 1. The check keeps the
            // subtraction below from wrapping at 0 and the index inside the list.
            if (c.componentField == 0 || c.componentField > s.fields.size())
                throw TableError(fmt::format("key {} names field {}, which is not stored", quotedText(k.name), c.componentField));
            key.components.push_back(s.fields[c.componentField - 1u].name);
        }
        s.keys.push_back(std::move(key));
    }
    if (!t.memoName.empty()) s.memo = MemoDef{t.memoName, t.header.memoWidth, false};
    requireUsableNames(s);
    return s;
}

// Names are compared without regard to case, so "Name" and "NAME" clash. Keys have a set of their
// own, and a key may share its name with a field or the memo.
void requireUsableNames(const TableSchema& s) {
    std::set<std::string> names;
    for (size_t i = 0; i < s.fields.size(); ++i) {
        const std::string& name = s.fields[i].name;
        if (unusableName(name)) throw TableError(fmt::format("field {} has the name {}, which vdl cannot use", i + 1, quotedText(name)));
        if (!names.insert(upper(name)).second) throw TableError(fmt::format("two fields are named {}", quotedText(name)));
    }
    std::set<std::string> keyNames;
    for (const KeyDef& k : s.keys) {
        if (unusableName(k.name)) throw TableError(fmt::format("a key has the name {}, which vdl cannot use", quotedText(k.name)));
        if (!keyNames.insert(upper(k.name)).second) throw TableError(fmt::format("two keys are named {}", quotedText(k.name)));
    }
    if (s.memo) {
        const std::string& memo = s.memo->name;
        if (unusableName(memo)) throw TableError(fmt::format("the memo has the name {}, which vdl cannot use", quotedText(memo)));
        if (names.count(upper(memo))) throw TableError(fmt::format("the memo and a field are both named {}", quotedText(memo)));
    }
}

void forEachLeafEntry(keys::NodeStore& store, const std::function<bool(uint32_t record, const uint8_t* value)>& each) {
    const keys::KeyHeader& h = store.header();
    keys::KeyNode node(h);
    // Each node number is accepted once, so a chain that loops back ends in an error, after at
    // most nodeCount loads.
    std::set<uint32_t> seen;
    auto load = [&](uint32_t n) {
        if (n == 0 || n > h.nodeCount || !seen.insert(n).second)
            throw TableError(fmt::format("the walk to the leaves meets node {} out of place", n));
        try {
            store.readNode(n, node);
        } catch (const std::exception& e) {
            throw TableError(fmt::format("node {} cannot be read: {}", n, e.what()));
        }
        // Checked before any entry is touched, because the loops below trust count() as the bound
        // for entry(i).
        if (node.count() > node.capacity()) throw TableError(fmt::format("node {} holds more entries than fit", n));
    };
    uint32_t n = h.rootNode;
    load(n);
    // The root is already loaded, so a tree of depth 3 goes down twice and one of depth 1 not at
    // all, its root being the leaf.
    for (uint32_t level = 1; level < h.treeDepth; ++level) {
        if (node.count() == 0) throw TableError(fmt::format("branch node {} is empty", n));
        n = node.number(0);
        load(n);
    }
    // Comes after the descent, so a bad node on the way to the first leaf is reported even for a
    // tree without entries.
    if (h.entryCount == 0) return;
    for (;;) {
        for (size_t i = 0; i < node.count(); ++i) {
            const uint8_t* e = node.entry(i);
            // `node` is one buffer that the next load fills again, so a callback that needs the
            // value later should copy it.
            if (!each(le::u32(e), e + 4)) return;
        }
        n = node.next();
        if (n == 0) return;
        load(n);
    }
}

std::optional<uint8_t> recordStatusAt(const TableLayout& t, uint32_t n) {
    if (n == 0) return std::nullopt;
    int64_t at = datafile::recordOffset(t.header.dataOffset, t.header.slotLength, n);
    std::error_code ec;
    // The size is asked for again instead of using t.fileSize, so a file that grew or shrank since
    // readLayout is judged as it is now.
    uint64_t size = fs::file_size(t.dataFile, ec);
    // The whole slot must be there although only its first byte is read: a slot of 50 bytes
    // starting at 600 needs a file of at least 650.
    if (ec || static_cast<uint64_t>(at) + t.header.slotLength > size) return std::nullopt;
    std::ifstream in(t.dataFile, std::ios::binary);
    in.seekg(at);
    char status = 0;
    if (!in.get(status)) return std::nullopt;
    return static_cast<uint8_t>(status);
}

}  // namespace vdl::cli
