/*
 * Builds small tables with known contents through the driver, and reads the resulting files back
 * byte by byte so the two views can be compared. Rows come from one deterministic generator, which
 * both the filling and the list of expected survivors use, so a test needs only a count and the
 * deleted numbers. The raw reader decodes slots and memo chains at fixed offsets, which tie it to
 * the declaration built here.
 */
#include "pack_fixture.h"

#include <filesystem>
#include <unordered_set>

#include "../datafile/table_files.h"
#include "common/le.h"
#include "vdl/codes.h"

namespace vdl::test {

namespace {

constexpr size_t kMemoHeader = 6;
constexpr size_t kMemoBlock = 256;
constexpr size_t kMemoText = 252;

// Strips the padding of fixed-width fields and of the last memo block, so text that really ended
// in spaces or zero bytes compares equal to text without them.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

std::string rawMemo(const std::vector<uint8_t>& memo, uint32_t first) {
    if (memo.size() < kMemoHeader) return "<broken>";
    const size_t blocks = (memo.size() - kMemoHeader) / kMemoBlock;
    std::string text;
    std::unordered_set<uint32_t> seen;
    for (uint32_t b = first; b != 0;) {
        // The bound keeps the block inside the file; the set of visited blocks makes a looping
        // chain end.
        if (b > blocks || !seen.insert(b).second) return "<broken>";
        // Block numbers count from 1 and 0 ends a chain: block 3 starts at 6 + 2 * 256 = 518, its
        // first four bytes naming the next block.
        const uint8_t* block = memo.data() + kMemoHeader + size_t{b - 1} * kMemoBlock;
        text.append(reinterpret_cast<const char*>(block + 4), kMemoText);
        b = le::u32(block);
    }
    return trimmed(text);
}

}  // namespace

void PrintTo(const Row& row, std::ostream* out) {
    *out << "{" << row.number << ", \"" << row.name << "\", memo of " << row.memo.size() << " bytes \""
         << row.memo.substr(0, 12) << "...\"}";
}

FileDecl packDecl(const std::string& base) {
    FileDecl decl;
    decl.name = base;
    decl.attributes = VDL_FO_CREATE;
    // readRaw finds these fields by offset, so their order and sizes can't change without it.
    decl.fields = {{"PCK:NUMBER", FieldType::Long, 4}, {"PCK:NAME", FieldType::String, 20}};
    decl.keys = {{"PCKKEY", "PCK:BYNUMBER", 0, {1}}};
    decl.memos = {{"PCK:NOTES", "PCK:NOTES", 600, 0}};
    return decl;
}

Row sampleRow(int32_t i) {
    // Record 1 gets 40 bytes (one block), 2 gets 300 (two), 3 gets 600 (three) and 4 none.
    static const size_t lengths[] = {0, 40, 300, 600};
    Row row{i, "name " + std::to_string(i), ""};
    const size_t length = lengths[i % 4];
    if (length != 0) {
        row.memo = "memo of " + std::to_string(i) + ":";
        row.memo.resize(length, static_cast<char>('a' + i % 26));
    }
    return row;
}

int32_t fillTable(DirectTable& table, int32_t count, const std::set<int32_t>& deleted) {
    if (int32_t err = table.call(FILE_CREATE)) return err;
    if (int32_t err = table.call(FILE_OPEN, {0x22})) return err;
    if (int32_t err = table.call(FILE_STREAM)) return err;  // one flush at the end
    Declaration& decl = table.decl();
    for (int32_t i = 1; i <= count; ++i) {
        const Row row = sampleRow(i);
        decl.setInt("PCK:NUMBER", row.number);
        decl.setString("PCK:NAME", row.name);
        decl.setMemo(0, row.memo);
        if (int32_t err = table.call(FILE_ADD)) return err;
    }
    // Deleting only after every add keeps row i in record i, which the lookup by record number
    // relies on.
    for (int32_t n : deleted) {
        if (int32_t err = table.call(FILE_GETfl, {n})) return err;
        if (int32_t err = table.call(FILE_DELETE)) return err;
    }
    return table.call(FILE_FLUSH);
}

std::vector<Row> liveSample(int32_t count, const std::set<int32_t>& deleted) {
    std::vector<Row> rows;
    for (int32_t i = 1; i <= count; ++i)
        if (!deleted.count(i)) rows.push_back(sampleRow(i));
    return rows;
}

std::vector<Row> RawTable::live() const {
    std::vector<Row> rows;
    // Only bit 0x10 excludes a slot, so a held record (0x40) still counts as live.
    for (const RawSlot& s : slots)
        if (!(s.status & 0x10)) rows.push_back(s.row);
    return rows;
}

RawTable readRaw(const std::string& base) {
    RawTable raw;
    const std::vector<uint8_t> data = readFile(base + ".DAT");
    const std::vector<uint8_t> memo = readFile(base + ".MEM");
    raw.memoFileSize = memo.size();
    if (data.size() < datafile::kHeaderSize) return raw;
    raw.header = datafile::DataHeader::decode(data.data());
    const datafile::DataHeader& h = raw.header;
    for (uint32_t n = 0; n < h.recordCount; ++n) {
        const size_t at = h.dataOffset + size_t{n} * h.slotLength;
        // Status, link, number and name take 1 + 4 + 4 + 20 = 29 bytes. A file cut short yields
        // fewer slots than recordCount.
        if (h.slotLength < 29 || at + h.slotLength > data.size()) break;
        RawSlot s;
        s.status = data[at];
        s.link = le::u32(data.data() + at + 1);
        s.row.number = le::i32(data.data() + at + 5);
        s.row.name = trimmed(std::string(reinterpret_cast<const char*>(data.data() + at + 9), 20));
        if (!(s.status & 0x10) && s.link != 0) s.row.memo = rawMemo(memo, s.link);
        raw.slots.push_back(s);
    }
    return raw;
}

size_t filesEndingWith(const std::string& dir, const std::string& suffix) {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // The size test comes first because the subtraction would wrap for a shorter name.
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) ++n;
    }
    return n;
}

}  // namespace vdl::test
