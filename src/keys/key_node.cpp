/*
 * Edits a key node in place inside its 512-byte block and converts its 13-byte header to and from
 * a struct. Calls that touch entries check the index or the stored count against the capacity and
 * throw VDL_E_BAD_KEY before a byte moves. Moving entries changes only entries and counts; sibling
 * and parent links are left to the caller.
 */
#include "keys/key_node.h"

#include <cstring>

#include "common/le.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::keys {

namespace {
constexpr size_t kCountAt = 0;
constexpr size_t kNextAt = 1;
constexpr size_t kPreviousAt = 5;
constexpr size_t kParentAt = 9;

[[noreturn]] void damaged(const char* what) { throw Error(VDL_E_BAD_KEY, what); }
}  // namespace

NodeHeader decodeNodeHeader(const uint8_t* bytes) {
    NodeHeader h;
    h.entryCount = bytes[kCountAt];
    h.nextNode = le::u32(bytes + kNextAt);
    h.previousNode = le::u32(bytes + kPreviousAt);
    h.parentNode = le::u32(bytes + kParentAt);
    return h;
}

void encodeNodeHeader(const NodeHeader& h, uint8_t* bytes) {
    bytes[kCountAt] = h.entryCount;
    le::put32(bytes + kNextAt, h.nextNode);
    le::put32(bytes + kPreviousAt, h.previousNode);
    le::put32(bytes + kParentAt, h.parentNode);
}

KeyNode::KeyNode(uint16_t entryLength, uint8_t capacity) : entryLength_(entryLength), capacity_(capacity) {
    // Later index checks rely on this bound: 20 entries of 24 bytes take 480 of the 499 bytes and
    // pass, while 21 would take 504 and throw.
    if (entryLength < kMinEntryLength || entryLength > kMaxEntryLength || capacity == 0 ||
        size_t{capacity} * entryLength > kNodeEntryArea)
        damaged("impossible key node geometry");
}

void KeyNode::load(const uint8_t* block) { std::memcpy(bytes_.data(), block, kBlockSize); }

uint32_t KeyNode::next() const { return le::u32(&bytes_[kNextAt]); }
void KeyNode::setNext(uint32_t node) { le::put32(&bytes_[kNextAt], node); }
uint32_t KeyNode::previous() const { return le::u32(&bytes_[kPreviousAt]); }
void KeyNode::setPrevious(uint32_t node) { le::put32(&bytes_[kPreviousAt], node); }
uint32_t KeyNode::parent() const { return le::u32(&bytes_[kParentAt]); }
void KeyNode::setParent(uint32_t node) { le::put32(&bytes_[kParentAt], node); }

size_t KeyNode::checkedCount() const {
    // load copies a block unchecked, so the count is tested here before offsets and move lengths
    // are built from it.
    if (count() > capacity_) damaged("key node holds more entries than fit");
    return count();
}

uint8_t* KeyNode::entry(size_t i) {
    if (i >= capacity_) damaged("key entry index beyond the node");
    return &bytes_[offset(i)];
}

const uint8_t* KeyNode::entry(size_t i) const {
    // The bound is the capacity, not the count. lastEntry on an empty node asks for an index
    // wrapped round below 0, which ends here too.
    if (i >= capacity_) damaged("key entry index beyond the node");
    return &bytes_[offset(i)];
}

uint32_t KeyNode::number(size_t i) const { return le::u32(entry(i)); }
void KeyNode::setNumber(size_t i, uint32_t number) { le::put32(entry(i), number); }

void KeyNode::setEntry(size_t i, const uint8_t* source) {
    if (i >= checkedCount()) damaged("key entry index beyond the node's entries");
    std::memmove(entry(i), source, entryLength_);
}

void KeyNode::insert(size_t i, const uint8_t* source) {
    size_t n = checkedCount();
    if (n >= capacity_ || i > n) damaged("no room for a key entry at this index");
    uint8_t* at = &bytes_[offset(i)];
    // The tail moves up before the copy, so source must not lie in this node beyond slot i, where
    // the bytes have changed by then.
    std::memmove(at + entryLength_, at, (n - i) * entryLength_);
    std::memmove(at, source, entryLength_);
    setCount(static_cast<uint8_t>(n + 1));
}

void KeyNode::remove(size_t i) {
    size_t n = checkedCount();
    if (i >= n) damaged("key entry index beyond the node's entries");
    uint8_t* at = &bytes_[offset(i)];
    std::memmove(at, at + entryLength_, (n - i - 1) * entryLength_);
    // Slot n - 1 still holds old bytes after the shift; unused slots are kept zero.
    std::memset(&bytes_[offset(n - 1)], 0, entryLength_);
    setCount(static_cast<uint8_t>(n - 1));
}

int KeyNode::findChild(uint32_t child) const {
    size_t n = checkedCount();
    for (size_t i = 0; i < n; ++i)
        if (number(i) == child) return static_cast<int>(i);
    return -1;
}

void KeyNode::moveFirstEntriesTo(KeyNode& left, size_t n) {
    size_t have = checkedCount();
    size_t room = left.capacity_ - left.checkedCount();
    if (left.entryLength_ != entryLength_ || n > have || n > room) damaged("cannot move key entries left");
    std::memcpy(&left.bytes_[left.offset(left.count())], &bytes_[offset(0)], n * entryLength_);
    left.setCount(static_cast<uint8_t>(left.count() + n));
    // With 5 entries and n = 2, slots 2 to 4 move down to 0 to 2, then slots 3 and 4 are zeroed.
    std::memmove(&bytes_[offset(0)], &bytes_[offset(n)], (have - n) * entryLength_);
    std::memset(&bytes_[offset(have - n)], 0, n * entryLength_);
    setCount(static_cast<uint8_t>(have - n));
}

void KeyNode::moveLastEntriesTo(KeyNode& right, size_t n) {
    size_t have = checkedCount();
    size_t theirs = right.checkedCount();
    if (right.entryLength_ != entryLength_ || n > have || n > right.capacity_ - theirs)
        damaged("cannot move key entries right");
    // The entries of right move up first, or the copy would overwrite them: with 3 there and n =
    // 2, slots 0 to 2 go to 2 to 4 and the new ones fill 0 and 1.
    std::memmove(&right.bytes_[right.offset(n)], &right.bytes_[right.offset(0)], theirs * entryLength_);
    std::memcpy(&right.bytes_[right.offset(0)], &bytes_[offset(have - n)], n * entryLength_);
    right.setCount(static_cast<uint8_t>(theirs + n));
    std::memset(&bytes_[offset(have - n)], 0, n * entryLength_);
    setCount(static_cast<uint8_t>(have - n));
}

int32_t validateNode(const KeyNode& node, const KeyHeader& header, uint32_t nodeNumber, bool branch) {
    // Tested first, so the child loop below stays within the capacity and number does not throw.
    if (node.count() > node.capacity() || node.count() > header.entriesPerNode) return VDL_E_BAD_KEY;
    // Link 0 passes as "no node": with a node count of 9, node 4 may link to 0 or 9, but not to 10
    // or itself.
    auto badLink = [&](uint32_t link) { return link > header.nodeCount || (link != 0 && link == nodeNumber); };
    if (badLink(node.next()) || badLink(node.previous()) || badLink(node.parent())) return VDL_E_BAD_KEY;
    if (branch) {
        for (size_t i = 0; i < node.count(); ++i) {
            uint32_t child = node.number(i);
            if (child == 0 || badLink(child)) return VDL_E_BAD_KEY;
        }
    }
    return 0;
}

}  // namespace vdl::keys
