// The file-backed node store: a key file created, filled, closed and opened
// again holds the same tree.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "btree_test_support.h"
#include "keys/btree_insert.h"
#include "keys/btree_remove.h"
#include "platform/platform.h"
#include "temp_dir.h"

namespace vdl::keys {
namespace {

// A failed open is only recorded here and the negative handle is still returned, so callers must
// assert on it before use. With extra 0 the open neither asks for creation nor truncates, which
// the reopen relies on.
int openKeyFile(const std::string& path, uint32_t extra) {
    int error = 0;
    int handle = platform::openShared(path, platform::kOpenReadWrite | platform::kOpenBinary | extra,
                                      platform::kDenyNone, &error);
    EXPECT_GE(handle, 0) << "open error " << error;
    return handle;
}

TEST(BtreeFileStore, TreeSurvivesCloseAndReopen) {
    test::TempDir dir;
    const std::string path = dir.file("T.K01");
    const uint32_t keyLength = 30;
    std::set<test::Entry> model;
    int handle = openKeyFile(path, platform::kOpenCreate | platform::kOpenTruncate);
    ASSERT_GE(handle, 0);
    {
        // The store lives in its own block so that it is gone before the handle, which the test
        // owns, is closed.
        FileNodeStore store = FileNodeStore::create(nullptr, handle, emptyKeyHeader(kKeyAttrDuplicates, 1, keyLength));
        int error = 0;
        EXPECT_EQ(platform::fileSize(handle, &error), 1024);
        std::mt19937 rng(7);
        for (uint32_t r = 1; r <= 600; ++r) {
            // 600 records share 151 possible values, so values must repeat and the key needs the
            // duplicates attribute.
            std::string key = test::keyOf(std::uniform_int_distribution<uint32_t>(0, 150)(rng), keyLength);
            insertEntry(store, test::entryOf(key, r).data());
            model.insert({key, r});
        }
        // Takes out records 1, 5, ..., 597: 150 go and 450 stay. The model is sorted by key value
        // first, so finding a record by number takes a linear search.
        for (uint32_t r = 1; r <= 600; r += 4) {
            auto it = std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.second == r; });
            ASSERT_TRUE(removeEntry(store, test::entryOf(it->first, r).data()));
            model.erase(it);
        }
        EXPECT_GE(store.header().treeDepth, 2);
        // One header block comes before the nodes, so a nodeCount of 1 would give the 1024 bytes
        // checked after creation.
        EXPECT_EQ(platform::fileSize(handle, &error), int64_t(store.header().nodeCount + 1) * 512);
    }
    ASSERT_EQ(platform::closeHandle(handle), 0);

    handle = openKeyFile(path, 0);
    ASSERT_GE(handle, 0);
    {
        // No geometry is passed this time: the header has to come from the file.
        FileNodeStore store(nullptr, handle);
        auto problems = checkTree(store);
        EXPECT_TRUE(problems.empty()) << test::describe(problems);
        EXPECT_EQ(store.header().entryCount, model.size());
        // The set orders entries by key value, then record number, the order in which the leaves
        // must give them.
        EXPECT_EQ(test::scanForward(store), std::vector<test::Entry>(model.begin(), model.end()));
    }
    EXPECT_EQ(platform::closeHandle(handle), 0);
}

}  // namespace
}  // namespace vdl::keys
