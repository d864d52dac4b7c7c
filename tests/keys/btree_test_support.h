// Helpers for the key tree tests: entries built from small numbers, whole
// scans of a tree, and a readable dump of checker problems.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/le.h"
#include "keys/btree_check.h"
#include "keys/btree_search.h"
#include "keys/btree_store.h"

namespace vdl::test {

// A key value of `keyLength` bytes whose order is the order of `value`: a
// constant run of 'A' and then the value big-endian in the last two bytes,
// so every comparison has to look at the whole length.
inline std::string keyOf(uint32_t value, uint32_t keyLength) {
    std::string key(keyLength, 'A');
    key[keyLength - 2] = static_cast<char>(value >> 8);
    key[keyLength - 1] = static_cast<char>(value & 0xFF);
    return key;
}

inline std::vector<uint8_t> entryOf(const std::string& key, uint32_t record) {
    std::vector<uint8_t> e(4 + key.size());
    le::put32(e.data(), record);
    for (size_t i = 0; i < key.size(); ++i) e[4 + i] = static_cast<uint8_t>(key[i]);
    return e;
}

using Entry = std::pair<std::string, uint32_t>;  // key value, record number

inline Entry entryAt(const keys::KeyNode& node, size_t index) {
    const uint8_t* e = node.entry(index);
    return {std::string(reinterpret_cast<const char*>(e + 4), node.keyLength()), le::u32(e)};
}

// Every entry in key order, first to last; the walk stops after one step
// more than the header counts, so a cycle shows as a wrong result.
inline std::vector<Entry> scanForward(keys::NodeStore& store) {
    std::vector<Entry> out;
    keys::KeyNode buffer(store.header());
    keys::KeyPosition p;
    if (!keys::firstEntry(store, p, buffer)) return out;
    do out.push_back(entryAt(buffer, p.index));
    while (out.size() <= store.header().entryCount && keys::stepForward(store, p, buffer));
    return out;
}

// Every entry from last to first.
inline std::vector<Entry> scanBackward(keys::NodeStore& store) {
    std::vector<Entry> out;
    keys::KeyNode buffer(store.header());
    keys::KeyPosition p;
    if (!keys::lastEntry(store, p, buffer)) return out;
    do out.push_back(entryAt(buffer, p.index));
    while (out.size() <= store.header().entryCount && keys::stepBackward(store, p, buffer));
    return out;
}

inline std::string describe(const std::vector<keys::TreeProblem>& problems) {
    std::string text;
    for (const auto& p : problems) text += "node " + std::to_string(p.node) + ": " + p.text + "\n";
    return text;
}

}  // namespace vdl::test
