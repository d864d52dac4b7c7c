/*
 * Page bytes sit packed in numbered places across the chunks; index_ leads from page number to
 * place, numbers_ leads back. add and drop must change both together, since find relies on the
 * first and cutTo on the second.
 */
#include "platform/held_pages.h"

#include <algorithm>
#include <cstring>

namespace vdl::platform::detail {

uint8_t* HeldPages::find(uint64_t at) {
    const uint64_t number = at / page_;
    if (number >= index_.size() || index_[number] == 0) return nullptr;
    return place(index_[number] - 1u);
}

uint8_t* HeldPages::add(uint64_t at) {
    const uint64_t number = at / page_;
    if (number >= index_.size()) index_.resize(std::max<size_t>(static_cast<size_t>(number) + 1, index_.size() * 2));
    const size_t n = numbers_.size();
    if (n / kChunkPages >= chunks_.size()) chunks_.push_back(std::make_unique<uint8_t[]>(kChunkPages * page_));
    numbers_.push_back(number);
    index_[number] = static_cast<uint32_t>(n + 1);
    uint8_t* bytes = place(n);
    // drop frees no chunk, so a reused place still has an old page's bytes.
    std::memset(bytes, 0, page_);
    return bytes;
}

// The last place fills the hole, so that the places stay packed.
void HeldPages::drop(size_t n) {
    const size_t last = numbers_.size() - 1;
    index_[numbers_[n]] = 0;
    if (n != last) {
        std::memcpy(place(n), place(last), page_);
        numbers_[n] = numbers_[last];
        index_[numbers_[n]] = static_cast<uint32_t>(n + 1);
    }
    numbers_.pop_back();
}

void HeldPages::cutTo(uint64_t length) {
    // Counting down, the page drop moves into n comes from a place already checked, so none is
    // skipped.
    for (size_t n = numbers_.size(); n-- > 0;) {
        const uint64_t at = numbers_[n] * page_;
        // With 4096-byte pages and length 5000, the page at 8192 goes; the one at 4096 keeps 904
        // bytes and has 3192 zeroed.
        if (at >= length)
            drop(n);
        else if (at + page_ > length)
            std::memset(place(n) + (length - at), 0, static_cast<size_t>(at + page_ - length));
    }
}

void HeldPages::clear() {
    index_.clear();
    numbers_.clear();
    chunks_.clear();
}

std::vector<uint64_t> HeldPages::offsetsInOrder() const {
    std::vector<uint64_t> offsets;
    offsets.reserve(numbers_.size());
    for (uint64_t number : numbers_) offsets.push_back(number * page_);
    std::sort(offsets.begin(), offsets.end());
    return offsets;
}

}  // namespace vdl::platform::detail
