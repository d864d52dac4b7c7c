// Fuzz target: key nodes and the walks over a key tree.
//
// The input is a whole key file, held in a memory store. The tree check
// must report what is wrong and never throw; the searches, the steps in
// both directions, the ordinal lookups and vdl's leaf walk may refuse a
// damaged tree with Error(46) but must neither crash nor read outside the
// store. Then an entry is inserted and one removed, and the result checked
// again: changing a damaged tree must stay inside the store as well.
#include <cstdint>
#include <cstring>
#include <set>

#include "keys/btree_check.h"
#include "keys/btree_insert.h"
#include "keys/btree_remove.h"
#include "keys/btree_search.h"
#include "keys/btree_store.h"
#include "support.h"
#include "table_files.h"
#include "verdict.h"
#include "vdl/error.h"

using namespace vdl;
using namespace vdl::keys;

namespace {

// A walk by steps goes on as long as the leaves are linked; a cycle in the
// links is not the steps' to find (each step reads one neighbour), so the
// walk here stops after as many steps as the store could hold entries.
uint64_t stepLimit(const NodeStore& store) { return store.blockCount() * 255 + 2; }

// Entries met on the walks, used again as search entries.
std::vector<fuzz::Bytes> met;

void remember(const KeyNode& node, const KeyPosition& at) {
    if (met.size() < 8 && at.index < node.count() && at.index < node.capacity())
        met.emplace_back(node.entry(at.index), node.entry(at.index) + node.entryLength());
}

void walks(NodeStore& store) {
    KeyNode buffer(store.header());
    KeyPosition at;
    fuzz::guarded([&] {
        if (!firstEntry(store, at, buffer)) return;
        for (uint64_t i = 0; i < stepLimit(store) && stepForward(store, at, buffer); ++i) remember(buffer, at);
    });
    fuzz::guarded([&] {
        if (!lastEntry(store, at, buffer)) return;
        remember(buffer, at);
        for (uint64_t i = 0; i < stepLimit(store) && stepBackward(store, at, buffer); ++i) remember(buffer, at);
    });
    fuzz::Bytes low(store.header().entryLength, 0x00), high(store.header().entryLength, 0xFF);
    met.push_back(low);
    met.push_back(high);
    for (const fuzz::Bytes& entry : met) {
        fuzz::guarded([&] {
            KeyPosition found = searchEntry(store, entry.data(), false, buffer);
            ordinalOf(store, found);
        });
        fuzz::guarded([&] { hasDuplicate(store, entry.data(), 1); });
    }
    for (uint32_t n : {1u, 2u, store.header().entryCount / 2, store.header().entryCount, 0xFFFFFFFFu})
        fuzz::guarded([&] { ordinalOf(store, entryAtOrdinal(store, n, buffer)); });
    fuzz::guarded([&] {
        uint64_t seen = 0;
        cli::forEachLeafEntry(store, [&](uint32_t, const uint8_t*) { return ++seen < stepLimit(store); });
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Key files are at most a few hundred blocks here: larger inputs only
    // slow the fuzzer down.
    if (size > 64 * kBlockSize) return 0;
    std::unique_ptr<MemoryNodeStore> store;
    try {
        store = std::make_unique<MemoryNodeStore>(fuzz::Bytes(data, data + size));
    } catch (const Error&) {
        return 0;  // a header that cannot describe a key file is refused
    }
    const KeyHeader header = store->header();

    // The check reports; it does not throw.
    std::set<uint32_t> live;
    for (uint32_t r = 1; r <= 16; ++r) live.insert(r);
    checkTree(*store);
    checkTree(*store, &live);

    met.clear();
    walks(*store);

    // Changes: insert the first entry met with another record number, then
    // remove the first entry met, each on the tree as the one before left it.
    std::vector<fuzz::Bytes> entries = met;
    for (const fuzz::Bytes& entry : entries) {
        if (entry.size() != header.entryLength) continue;
        fuzz::Bytes changed = entry;
        changed[0] ^= 0x01;
        fuzz::guarded([&] { insertEntry(*store, changed.data()); });
        fuzz::guarded([&] { removeEntry(*store, entry.data()); });
        break;
    }
    store->header() = header;  // what a failed change left in memory is not the file's
    fuzz::guarded([&] { store->readHeader(); });
    checkTree(*store);
    return 0;
}
