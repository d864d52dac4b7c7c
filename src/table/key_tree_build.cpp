#include "table/key_tree_build.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "common/file_error.h"
#include "common/le.h"
#include "keys/key_node.h"
#include "keys/key_value.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace vdl::table {

namespace {

using keys::kBlockSize;
using keys::kNodeHeaderSize;

// Nodes gathered per level before one write.
constexpr uint32_t kChunkNodes = 128;

uint64_t blockOffset(uint32_t node) { return uint64_t{node} * kBlockSize; }

void writeBlocks(int handle, const uint8_t* bytes, size_t length, uint64_t offset) {
    const platform::IoResult r = platform::writeAt(handle, bytes, length, offset);
    if (r.error != 0) throw Error(fileError(r.error), "key node write failed");
    if (r.bytes != length) throw Error(VDL_E_SHORT_WRITE, "key node write came up short");
}

// Writes the nodes of one level in order, a chunk of blocks at a time. A
// node that is complete hands the entry that stands for it (its number and
// its last key value) to the level above, so all levels are written in one
// pass over the entries.
class LevelWriter {
public:
    LevelWriter(int handle, const LevelPlan& level, uint32_t parentFirst, uint8_t perNode, uint16_t entryLength,
                LevelWriter* above)
        : handle_(handle), level_(level), parentFirst_(parentFirst), perNode_(perNode), entryLength_(entryLength),
          above_(above), chunk_(size_t{std::min(kChunkNodes, level.nodes)} * kBlockSize, 0) {}

    // Appends an entry to the current node, starting the next node when the
    // current one is full.
    void put(const uint8_t* entry) {
        if (inNode_ == perNode_) closeNode();
        if (index_ >= level_.nodes) throw Error(VDL_E_BAD_KEY, "more entries than the level plan holds");
        std::memcpy(current() + kNodeHeaderSize + size_t{inNode_} * entryLength_, entry, entryLength_);
        ++inNode_;
    }

    // Ends the level: the last node (possibly the empty root) and whatever
    // the chunk still holds. The level above is ended after this one.
    void finish() {
        closeNode();
        if (index_ != level_.nodes) throw Error(VDL_E_BAD_KEY, "fewer nodes than the level plan holds");
        flush();
    }

private:
    uint8_t* current() { return chunk_.data() + size_t{index_ - chunkStart_} * kBlockSize; }

    void closeNode() {
        uint8_t* block = current();
        keys::NodeHeader h;
        h.entryCount = static_cast<uint8_t>(inNode_);
        h.previousNode = index_ > 0 ? level_.firstNode + index_ - 1 : 0;
        h.nextNode = index_ + 1 < level_.nodes ? level_.firstNode + index_ + 1 : 0;
        h.parentNode = parentFirst_ != 0 ? parentFirst_ + index_ / perNode_ : 0;
        keys::encodeNodeHeader(h, block);
        if (above_ != nullptr) {
            if (inNode_ == 0) throw Error(VDL_E_BAD_KEY, "an empty node below the root");
            std::array<uint8_t, keys::kMaxEntryLength> entry{};
            le::put32(entry.data(), level_.firstNode + index_);
            std::memcpy(entry.data() + 4, block + kNodeHeaderSize + size_t{inNode_ - 1u} * entryLength_ + 4,
                        entryLength_ - 4u);
            above_->put(entry.data());
        }
        ++index_;
        inNode_ = 0;
        if (index_ - chunkStart_ == chunk_.size() / kBlockSize) flush();
    }

    void flush() {
        const uint32_t held = index_ - chunkStart_;
        if (held == 0) return;
        writeBlocks(handle_, chunk_.data(), size_t{held} * kBlockSize, blockOffset(level_.firstNode + chunkStart_));
        std::fill(chunk_.begin(), chunk_.end(), 0);
        chunkStart_ = index_;
    }

    int handle_;
    LevelPlan level_;
    uint32_t parentFirst_;
    uint8_t perNode_;
    uint16_t entryLength_;
    LevelWriter* above_;
    std::vector<uint8_t> chunk_;
    uint32_t index_ = 0;       // node being filled, counted in the level
    uint32_t inNode_ = 0;      // entries in it so far
    uint32_t chunkStart_ = 0;  // first node the chunk holds
};

}  // namespace

std::vector<LevelPlan> planLevels(uint64_t entries, uint8_t entriesPerNode) {
    if (entriesPerNode < 2) throw Error(VDL_E_BAD_KEY, "a key node must hold at least two entries");
    std::vector<LevelPlan> levels;
    uint64_t total = 0;
    uint64_t onLevel = entries;
    // Each level above has at most half the nodes of the one below, so the
    // plan ends after at most 33 levels.
    for (;;) {
        const uint64_t nodes = std::max<uint64_t>(1, (onLevel + entriesPerNode - 1) / entriesPerNode);
        total += nodes;
        if (total > keys::kMaxNodeNumber) throw Error(VDL_E_ACCESS, "key file would need too many nodes");
        levels.push_back(LevelPlan{onLevel, static_cast<uint32_t>(nodes), 0});
        if (nodes == 1) break;
        onLevel = nodes;
    }
    uint32_t first = 1;
    for (size_t i = levels.size(); i-- > 0;) {
        levels[i].firstNode = first;
        first += levels[i].nodes;
    }
    return levels;
}

keys::KeyHeader writeTree(int handle, const keys::KeyHeader& geometry, uint64_t entries, const EntrySource& source,
                          const DuplicateSink* duplicates) {
    if (keys::validateKeyHeader(geometry) != 0) throw Error(VDL_E_BAD_KEY, "impossible key geometry");
    if (entries > UINT32_MAX) throw Error(VDL_E_ACCESS, "more entries than a key file counts");
    const uint16_t e = geometry.entryLength;
    const uint8_t p = geometry.entriesPerNode;
    const size_t keyLength = geometry.keyLength();
    const std::vector<LevelPlan> levels = planLevels(entries, p);

    keys::KeyHeader header = geometry;
    header.rootNode = 1;
    header.entryCount = static_cast<uint32_t>(entries);
    header.nodeCount = levels.front().firstNode + levels.front().nodes - 1;
    header.lastLeaf = header.nodeCount;
    header.firstRecord = 0;
    header.lastRecord = 0;
    header.freeNode = 0;
    header.treeDepth = static_cast<uint16_t>(levels.size());

    // One writer per level, each handing its nodes' entries to the one
    // above; the leaves take the sorted entries.
    std::vector<std::unique_ptr<LevelWriter>> writers(levels.size());
    for (size_t l = levels.size(); l-- > 0;) {
        const bool top = l + 1 == levels.size();
        writers[l] = std::make_unique<LevelWriter>(handle, levels[l], top ? 0 : levels[l + 1].firstNode, p, e,
                                                   top ? nullptr : writers[l + 1].get());
    }
    std::array<uint8_t, keys::kMaxEntryLength> previous{};
    for (uint64_t i = 0; i < entries; ++i) {
        const uint8_t* entry = source();
        if (entry == nullptr) throw Error(VDL_E_SHORT_READ, "sorted entries end early");
        if (i == 0) header.firstRecord = le::u32(entry);
        if (duplicates != nullptr && i > 0 && keys::compareEntryKeys(previous.data(), entry, keyLength) == 0)
            (*duplicates)(le::u32(previous.data()), le::u32(entry));
        std::memcpy(previous.data(), entry, e);
        writers[0]->put(entry);
    }
    if (entries > 0) header.lastRecord = le::u32(previous.data());
    for (const auto& writer : writers) writer->finish();

    std::array<uint8_t, kBlockSize> block0{};
    keys::encodeKeyHeader(header, block0.data());
    writeBlocks(handle, block0.data(), block0.size(), 0);
    return header;
}

}  // namespace vdl::table
