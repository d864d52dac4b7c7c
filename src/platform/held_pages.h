// The pages of a file whose writes are held (platform::held::startPaged):
// the newest bytes of every page written, found by the page's offset.
//
// A page is found through a table indexed by page number, and the bytes of
// all pages lie in a few large blocks of memory, so that a look-up costs a
// read of the table and one of the page (a key file's nodes are written in
// no useful order). Page addresses stay valid until the page is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vdl::platform::detail {

class HeldPages {
public:
    HeldPages() = default;
    explicit HeldPages(size_t pageSize) : page_(pageSize) {}

    size_t pageSize() const { return page_; }
    size_t count() const { return numbers_.size(); }
    bool empty() const { return numbers_.empty(); }

    // The held page starting at file offset `at` (a multiple of the page
    // size), or null.
    uint8_t* find(uint64_t at);
    // A new page at `at`, all zeros; `at` must not be held yet.
    uint8_t* add(uint64_t at);
    // The file is cut to `length`: pages from there on are dropped, the
    // rest of the page it falls in becomes zeros.
    void cutTo(uint64_t length);
    void clear();

    // The offsets of the pages held, in increasing order.
    std::vector<uint64_t> offsetsInOrder() const;

private:
    uint8_t* place(size_t n) { return chunks_[n / kChunkPages].get() + (n % kChunkPages) * page_; }
    void drop(size_t n);

    static constexpr size_t kChunkPages = 256;
    size_t page_ = 0;
    std::vector<uint32_t> index_;    // page number -> 1 + its place, 0 when not held
    std::vector<uint64_t> numbers_;  // the page number in each place
    std::vector<std::unique_ptr<uint8_t[]>> chunks_;
};

}  // namespace vdl::platform::detail
