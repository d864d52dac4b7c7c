// Writes the seed inputs of every fuzz target, from tables made through
// the driver: make_seeds <corpus directory>. Each target gets a directory
// of its own (data_open, key_open, key_tree, memo_chain, table_check)
// holding the sample table's files in the form its target reads them, for
// tables of a few sizes.
#include <cstdio>
#include <filesystem>
#include <string>

#include "datafile/data_header.h"
#include "support.h"

using namespace vdl;

namespace {

void put(const std::filesystem::path& dir, const std::string& name, const fuzz::Bytes& bytes) {
    std::filesystem::create_directories(dir);
    fuzz::writeFile((dir / name).string(), bytes);
}

fuzz::Bytes u16le(size_t n) { return {static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>((n >> 8) & 0xFF)}; }

// The table check target's input: the lengths of the data and first key
// file, then those files and the memo file.
fuzz::Bytes pack(const fuzz::TableImage& t) {
    fuzz::Bytes packed = u16le(t.data.size());
    fuzz::Bytes keyLength = u16le(t.key1.size());
    packed.insert(packed.end(), keyLength.begin(), keyLength.end());
    packed.insert(packed.end(), t.data.begin(), t.data.end());
    packed.insert(packed.end(), t.key1.begin(), t.key1.end());
    packed.insert(packed.end(), t.memo.begin(), t.memo.end());
    return packed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <corpus directory>\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    for (int records : {0, 3, 14, 60}) {
        const std::string tag = "sample" + std::to_string(records);
        fuzz::TableImage t = fuzz::makeSampleTable(fuzz::workFile(tag), records);
        put(out / "data_open", tag, t.data);
        put(out / "key_tree", tag + "-k1", t.key1);
        put(out / "key_tree", tag + "-k2", t.key2);
        put(out / "memo_chain", tag, t.memo);
        if (t.data.size() > 0xFFFF || t.key1.size() > 0xFFFF) continue;
        put(out / "table_check", tag, pack(t));
    }
    // Tables with an owner string and scrambled records, and with slot reuse.
    using namespace vdl::datafile;
    for (auto [tag, attributes] : {std::pair{"owned", uint16_t(kAttrOwner | kAttrScrambled)}, std::pair{"reuse", kAttrReuse}}) {
        fuzz::TableImage t = fuzz::makeSampleTable(fuzz::workFile(tag), 14, attributes);
        put(out / "data_open", tag, t.data);
        if (t.data.size() > 0xFFFF || t.key1.size() > 0xFFFF) continue;
        put(out / "table_check", tag, pack(t));
    }
    // Key files followed by changes (see key_tree_fuzz.cpp): inserts that
    // split the full leaves, then removals that empty some again.
    for (int records : {60, 400}) {
        fuzz::TableImage t = fuzz::makeSampleTable(fuzz::workFile("changes" + std::to_string(records)), records);
        fuzz::Bytes script;
        for (uint8_t v = 0; v < 20; ++v) script.insert(script.end(), {0, static_cast<uint8_t>(v * 13)});
        for (uint8_t v = 0; v < 12; ++v) script.insert(script.end(), {static_cast<uint8_t>(1 + v % 2), static_cast<uint8_t>(v * 13)});
        const std::string tag = "changes" + std::to_string(records);
        for (auto [name, key] : {std::pair{"-k1", t.key1}, std::pair{"-k2", t.key2}}) {
            key.insert(key.end(), script.begin(), script.end());
            put(out / "key_tree", tag + name, key);
        }
    }
    // The key file target's table: its first key file.
    fuzz::TableImage keyed = fuzz::makeSampleTable(fuzz::workFile("keyed"), fuzz::kKeyOpenRecords);
    put(out / "key_open", "keyed-k1", keyed.key1);
    // Deeper trees for the key target alone: several levels in both keys.
    fuzz::TableImage big = fuzz::makeSampleTable(fuzz::workFile("sample400"), 400);
    put(out / "key_tree", "sample400-k1", big.key1);
    put(out / "key_tree", "sample400-k2", big.key2);
    return 0;
}
