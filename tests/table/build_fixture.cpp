/*
 * These helpers call the driver's entry in the test's own process and read key files straight from
 * disk, so a test can check what a build wrote without asking the driver. The leaf walk loads the
 * whole file into memory first and turns exceptions into test failures, so its callers get a plain
 * list in either case.
 */
#include "build_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "driver/entry.h"
#include "keys/btree_store.h"
#include "keys/key_node.h"
#include "vdl/runtime.h"

namespace vdl::test {

// A null key takes no slot, so the numbers then start at slot 0. Key and numbers together may fill
// at most eight slots; unused ones stay zero.
int32_t direct(fileObject* file, uint32_t code, VdlKeyDecl* key, std::initializer_list<intptr_t> numbers,
               std::initializer_list<std::string_view> strings) {
    VdlSlot slots[8] = {};
    size_t i = 0;
    if (key != nullptr) slots[i++] = reinterpret_cast<VdlSlot>(key);
    for (intptr_t n : numbers) slots[i++] = static_cast<VdlSlot>(n);
    for (auto it = std::rbegin(strings); it != std::rend(strings); ++it)
        Vdl$PushString(it->data(), static_cast<uint32_t>(it->size()));
    // Cleared last before the entry, so the code answered belongs to this call and not to an
    // earlier one.
    Vdl$clearerror();
    driver::entry(code, file, slots);
    return Vdl$ERRORCODE();
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<LeafEntry> leafEntries(const std::string& path) {
    std::vector<LeafEntry> entries;
    try {
        keys::MemoryNodeStore store(fileBytes(path));
        const keys::KeyHeader h = store.header();
        keys::KeyNode node(h);
        uint32_t n = h.rootNode;
        // With a depth of 1 the root is itself the leaf and nothing is loaded here; with 2 the
        // root is loaded once and its entry 0 followed.
        for (uint16_t level = 1; level < h.treeDepth; ++level) {
            store.loadNode(n, node, true);
            n = node.number(0);
        }
        std::set<uint32_t> seen;
        while (n != 0) {
            if (!seen.insert(n).second) {
                ADD_FAILURE() << path << ": leaf " << n << " met twice";
                break;
            }
            store.loadNode(n, node, false);
            for (size_t i = 0; i < node.count(); ++i)
                entries.push_back({node.number(i), std::vector<uint8_t>(node.keyValue(i), node.keyValue(i) + node.keyLength())});
            n = node.next();
        }
    } catch (const std::exception& e) {
        ADD_FAILURE() << path << ": " << e.what();
    }
    return entries;
}

std::vector<std::string> temporaryFiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("vdl")) names.push_back(name);
    }
    return names;
}

}  // namespace vdl::test
