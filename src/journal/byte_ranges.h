// The bytes of a file that already have a before-image: disjoint ranges,
// kept sorted, that touch-merge as they are added. The undo of an
// operation and the log of a transaction both keep only the first image of
// a byte (the one that puts it back), so a later write images just the
// parts of its range not yet in here.
//
// Bounded: once `limit` ranges are held, add() keeps nothing more, and the
// bytes it was given are imaged again by later writes, as if never seen.
// Forgetting is always safe; remembering a range that has no image is not.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vdl::journal::detail {

class ByteRanges {
public:
    explicit ByteRanges(size_t limit = 4096) : limit_(limit) {}

    // Calls gap(from, to) for every part of [from, to) not covered, in
    // order of offset.
    template <typename Gap>
    void forEachGap(uint64_t from, uint64_t to, Gap&& gap) const {
        if (from >= to) return;
        auto it = firstEndingAfter(from);
        uint64_t at = from;
        for (; it != spans_.end() && it->from < to; ++it) {
            if (it->from > at) gap(at, it->from);
            at = std::max(at, it->to);
            if (at >= to) return;
        }
        if (at < to) gap(at, to);
    }

    // Covers [from, to) from now on (merged with the ranges it overlaps or
    // touches). Nothing is kept when the bound is reached.
    void add(uint64_t from, uint64_t to) {
        if (from >= to) return;
        // The first range that ends at or after `from`: it may touch it.
        auto first = std::lower_bound(spans_.begin(), spans_.end(), from,
                                      [](const Span& s, uint64_t at) { return s.to < at; });
        auto last = first;
        while (last != spans_.end() && last->from <= to) ++last;
        if (first == last) {
            if (spans_.size() >= limit_) return;
            spans_.insert(first, Span{from, to});
            return;
        }
        first->from = std::min(first->from, from);
        first->to = std::max((last - 1)->to, to);
        spans_.erase(first + 1, last);
    }

    void clear() { spans_.clear(); }

private:
    struct Span {
        uint64_t from;
        uint64_t to;  // past the last byte
    };

    std::vector<Span>::const_iterator firstEndingAfter(uint64_t at) const {
        return std::upper_bound(spans_.begin(), spans_.end(), at,
                                [](uint64_t offset, const Span& s) { return offset < s.to; });
    }

    std::vector<Span> spans_;
    size_t limit_;
};

}  // namespace vdl::journal::detail
