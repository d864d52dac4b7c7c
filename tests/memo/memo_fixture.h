// A table with a memo, built by hand: a file block and one memo block over a
// memo file in a fresh directory. Records are modelled by their memo
// pointers: `use(pointer)` makes a record current as a read would leave it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.h"
#include "vdl/abi.h"

namespace vdl::test {

struct MemoOptions {
    uint32_t memoSize = 600;
    uint8_t declAttributes = 0;  // VDL_DA_SCRAMBLED, VDL_DA_OEM
    uint8_t memoAttributes = 0;  // VDL_MEMO_BINARY
    uint16_t scrambleWord = 0;
    uint32_t fileFlags = 0;      // VDL_FF_SHARED, ...
};

class MemoTable {
public:
    explicit MemoTable(const MemoOptions& options = {});
    // A second table on the same files (another process's view).
    MemoTable(const MemoTable& other, const MemoOptions& options);
    ~MemoTable();
    MemoTable(const MemoTable&) = delete;
    MemoTable& operator=(const MemoTable&) = delete;

    Drv_FCB* fcb() { return &fcb_; }
    Drv_MCB* memo() { return &memo_; }
    std::string memoPath() const;

    // The memo buffer: text padded with `fill` (spaces, as after activation);
    // its whole contents.
    void setText(std::string_view text, char fill = ' ');
    std::string buffer() const { return std::string(buffer_.begin(), buffer_.end()); }
    // What a read of a memo stored from `text` gives.
    std::string padded(std::string_view text) const;

    // Makes a new record current (add): no chain yet.
    void beginNew();
    // Makes a stored record current and reads its memo; answers readMemo's result.
    int32_t use(uint32_t pointer);
    uint32_t pointer() const;

    std::vector<uint8_t> fileBytes() const;
    void writeFileBytes(const std::vector<uint8_t>& bytes) const;

private:
    void open(bool create);

    TempDir ownDir_;
    std::string dataName_;
    std::vector<char> buffer_;
    Drv_MCB memo_{};
    Drv_FCB fcb_{};
};

// Little-endian patching of raw file bytes.
uint32_t rawU32(const std::vector<uint8_t>& bytes, size_t at);
void patchU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
size_t rawBlockOffset(uint32_t block);

// Checks a memo file's bytes on its own, without the code under test: the
// file is the header plus whole blocks, and every block lies in exactly one
// of the given record chains or on the free list. Answers "" or the first
// problem found.
std::string censusProblem(const std::vector<uint8_t>& file, const std::vector<uint32_t>& recordChains);
uint32_t rawBlockCount(const std::vector<uint8_t>& file);
size_t rawChainLength(const std::vector<uint8_t>& file, uint32_t first);

}  // namespace vdl::test
