/*
 * Sets up a Drv_FCB and a single Drv_MCB by hand over a buffer and file name that the table itself
 * owns, then drives them through the memo functions. Both control blocks hold raw pointers into
 * those members, so changing buffer_ or dataName_ means setting the pointer again. The free
 * functions at the end parse the file's bytes independently: a 6-byte header with the free list
 * head at offset 2, then 256-byte blocks numbered from 1, each starting with a 4-byte link where 0
 * ends the chain.
 */
#include "memo_fixture.h"

#include <fstream>
#include <stdexcept>

#include "memo/memo_file.h"

namespace vdl::test {

MemoTable::MemoTable(const MemoOptions& options) : dataName_(ownDir_.file("orders.dat")) {
    buffer_.assign(options.memoSize, ' ');
    memo_.memoBuffer = buffer_.empty() ? nullptr : buffer_.data();
    memo_.memoSize = options.memoSize;
    memo_.memoAttributes = options.memoAttributes;
    memo_.memoHandle = -1;
    fcb_.fileName = dataName_.data();
    fcb_.memos = &memo_;
    fcb_.memoCount = 1;
    fcb_.declAttributes = options.declAttributes;
    fcb_.scrambleWord = options.scrambleWord;
    fcb_.openFlags = 0x8002;
    fcb_.shareFlags = 0x40;
    fcb_.fileFlags = options.fileFlags;
    memo_.owner = &fcb_;
    open(true);
    if (memo::initMemoFile(&fcb_) != 0) throw std::runtime_error("memo file not initialised");
}

// The delegated constructor first creates a file in this table's own directory. That file is
// closed and the block repointed at the other table's name, so both tables work on one memo file.
MemoTable::MemoTable(const MemoTable& other, const MemoOptions& options) : MemoTable(options) {
    memo::closeMemoFile(&fcb_);
    dataName_ = other.dataName_;
    // Assigning the string may move its characters, so the pointer is taken afresh before opening.
    fcb_.fileName = dataName_.data();
    // Opened without creating or initialising, which keeps the header and chains the other table
    // has written.
    open(false);
}

MemoTable::~MemoTable() { memo::closeMemoFile(&fcb_); }

void MemoTable::open(bool create) {
    if (memo::openMemoFile(&fcb_, create) != 0) throw std::runtime_error("memo file not opened");
}

std::string MemoTable::memoPath() const {
    std::string name;
    memo::memoFileName(&fcb_, &name);
    return name;
}

void MemoTable::setText(std::string_view text, char fill) {
    std::fill(buffer_.begin(), buffer_.end(), fill);
    std::copy(text.begin(), text.begin() + static_cast<ptrdiff_t>(std::min(text.size(), buffer_.size())),
              buffer_.begin());
}

std::string MemoTable::padded(std::string_view text) const {
    std::string s(buffer_.size(), ' ');
    std::copy(text.begin(), text.begin() + static_cast<ptrdiff_t>(std::min(text.size(), s.size())), s.begin());
    return s;
}

void MemoTable::beginNew() {
    fcb_.currentPrefix[0] = 0x01;
    // A junk pointer makes a write that trusts the slot of a new record fail visibly; firstBlock 0
    // is what says there is no old chain.
    memo::setRecordMemoPointer(&fcb_, 0xDEADBEEF);  // whatever the slot held
    memo_.firstBlock = 0;
    memo_.memoChecksum = 0;
}

int32_t MemoTable::use(uint32_t pointer) {
    fcb_.currentPrefix[0] = 0x01;
    memo::setRecordMemoPointer(&fcb_, pointer);
    return memo::readMemo(&fcb_);
}

uint32_t MemoTable::pointer() const { return memo::recordMemoPointer(&fcb_); }

std::vector<uint8_t> MemoTable::fileBytes() const {
    std::ifstream in(memoPath(), std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void MemoTable::writeFileBytes(const std::vector<uint8_t>& bytes) const {
    std::ofstream out(memoPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t rawU32(const std::vector<uint8_t>& bytes, size_t at) {
    // at() throws on a link past the end, so a broken chain cannot read outside the bytes.
    return static_cast<uint32_t>(bytes.at(at)) | static_cast<uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<uint32_t>(bytes.at(at + 2)) << 16 | static_cast<uint32_t>(bytes.at(at + 3)) << 24;
}

void patchU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Block 1 starts at 6 and block 2 at 262. Block 0 means no block and must not be passed.
size_t rawBlockOffset(uint32_t block) { return 6 + static_cast<size_t>(block - 1) * 256; }

uint32_t rawBlockCount(const std::vector<uint8_t>& file) {
    return file.size() < 6 ? 0 : static_cast<uint32_t>((file.size() - 6) / 256);
}

size_t rawChainLength(const std::vector<uint8_t>& file, uint32_t first) {
    size_t n = 0;
    // The bound stops a looping chain: in a 3-block file a loop gives 4, more than the file can
    // hold.
    for (uint32_t b = first; b != 0 && n <= rawBlockCount(file); b = rawU32(file, rawBlockOffset(b))) ++n;
    return n;
}

std::string censusProblem(const std::vector<uint8_t>& file, const std::vector<uint32_t>& recordChains) {
    if (file.size() < 6 || (file.size() - 6) % 256 != 0) return "file is not the header and whole blocks";
    const uint32_t count = rawBlockCount(file);
    // Indexed by block number: 0 is not reached yet, -1 is on the free list, i + 1 belongs to
    // record chain i.
    std::vector<int> owner(count + 1, 0);
    auto walk = [&](uint32_t first, int who) -> std::string {
        for (uint32_t b = first; b != 0; b = rawU32(file, rawBlockOffset(b))) {
            if (b > count) return "block " + std::to_string(b) + " past the end";
            // Also ends a chain that loops back on itself, since its own mark is found again.
            if (owner[b] != 0) return "block " + std::to_string(b) + " in two chains";
            owner[b] = who;
        }
        return "";
    };
    std::string problem = walk(rawU32(file, 2), -1);
    for (size_t i = 0; problem.empty() && i < recordChains.size(); ++i)
        problem = walk(recordChains[i], static_cast<int>(i) + 1);
    for (uint32_t b = 1; problem.empty() && b <= count; ++b)
        if (owner[b] == 0) problem = "block " + std::to_string(b) + " in no chain";
    return problem;
}

}  // namespace vdl::test
