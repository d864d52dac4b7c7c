// Fuzz target: key nodes and the walks over a key tree.
//
// The input is a whole key file, held in a memory store. The tree check
// must report what is wrong and never throw; the searches, the steps in
// both directions, the ordinal lookups and vdl's leaf walk may refuse a
// damaged tree with Error(46) but must neither crash nor read outside the
// store. Then an entry is inserted and one removed, and the result checked
// again: changing a damaged tree must stay inside the store as well.
//
// The bytes after the input's last whole block are a list of changes, two
// bytes each (what, value): insert or remove the entry made from the value,
// remove the first entry. On a tree the check finds sound every change must
// keep it sound, count its entries right, and refuse nothing but a
// duplicate (40).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "common/le.h"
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

// The entry the changes use for `value`: record number value + 1, every
// key byte `value`.
fuzz::Bytes entryFor(const KeyHeader& header, uint8_t value) {
    fuzz::Bytes entry(header.entryLength, value);
    le::put32(entry.data(), value + 1u);
    return entry;
}

[[noreturn]] void unsound(const char* what, const std::vector<TreeProblem>& problems) {
    std::fprintf(stderr, "fault: %s\n", what);
    for (const TreeProblem& p : problems) std::fprintf(stderr, "  node %u: %s\n", p.node, p.text.c_str());
    std::abort();
}

void applyChanges(NodeStore& store, const uint8_t* script, size_t length) {
    const bool sound = checkTree(store).empty();
    for (size_t i = 0; i + 1 < length && i < 64; i += 2) {
        const uint8_t what = script[i] % 3;
        const fuzz::Bytes entry = entryFor(store.header(), script[i + 1]);
        const uint32_t before = store.header().entryCount;
        int32_t refused = 0;
        bool changed = true;
        try {
            if (what == 0) {
                insertEntry(store, entry.data());
            } else if (what == 1) {
                changed = removeEntry(store, entry.data());
            } else {
                KeyNode buffer(store.header());
                KeyPosition at;
                changed = firstEntry(store, at, buffer);
                if (changed) removeAt(store, at, buffer);
            }
        } catch (const Error& e) {
            refused = e.code();
        }
        if (!sound) {
            if (refused != 0) return;  // a damaged tree may refuse anything
            continue;
        }
        std::vector<TreeProblem> problems = checkTree(store);
        if (!problems.empty()) unsound("a change left a sound tree damaged", problems);
        if (refused != 0 && !(what == 0 && refused == 40)) unsound("a sound tree refused a change", {});
        const uint32_t expected = refused != 0 || !changed ? before : what == 0 ? before + 1 : before - 1;
        if (store.header().entryCount != expected) unsound("a change counted the entries wrong", {});
    }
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

    // A header claiming far more nodes than the file holds makes an insert
    // put its new node that far out (a file on disk grows to match, with a
    // hole); in memory that is an image of hundreds of megabytes, so such
    // inputs end after the reads.
    if (header.nodeCount > store->blockCount() + 64) return 0;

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

    // The scripted changes, on the input's tree as it came in.
    const size_t blocks = size / kBlockSize * kBlockSize;
    MemoryNodeStore fresh(fuzz::Bytes(data, data + blocks));  // the same header block: it reads
    applyChanges(fresh, data + blocks, size - blocks);
    return 0;
}
