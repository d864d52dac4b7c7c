// The per-key cache behind the file node store: a store made for each
// operation, as the driver does, must see exactly what the file holds after
// this process's own writes, and a file others may write is always read
// from disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include "btree_test_support.h"
#include "keys/btree_insert.h"
#include "keys/btree_remove.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "vdl/abi.h"

namespace vdl::keys {
namespace {

constexpr uint32_t kKeyLength = 30;

// A data file block and one key block over a freshly created key file.
class CachedKeyFile : public ::testing::Test {
protected:
    void SetUp() override {
        int error = 0;
        handle_ = platform::openShared(dir_.file("C.K01"),
                                       platform::kOpenReadWrite | platform::kOpenBinary | platform::kOpenCreate |
                                           platform::kOpenTruncate,
                                       platform::kDenyNone, &error);
        ASSERT_GE(handle_, 0) << "open error " << error;
        FileNodeStore::create(nullptr, handle_, emptyKeyHeader(kKeyAttrDuplicates, 1, kKeyLength));
        key_.keyHandle = handle_;
        // The zero-filled block an open makes (the key block is packed, so
        // the pointer is checked before it goes in).
        uint8_t* block = static_cast<uint8_t*>(std::calloc(1, kBlockSize));
        ASSERT_NE(block, nullptr);
        key_.rootCache = block;
    }
    void TearDown() override {
        std::free(key_.rootCache);
        if (handle_ >= 0) platform::closeHandle(handle_);
    }

    // What the file holds, read past any cache.
    std::vector<test::Entry> onDisk() {
        FileNodeStore disk(&fcb_, handle_);
        auto problems = checkTree(disk);
        EXPECT_TRUE(problems.empty()) << test::describe(problems);
        return test::scanForward(disk);
    }

    test::TempDir dir_;
    int handle_ = -1;
    Drv_FCB fcb_{};
    Drv_KCB key_{};
};

TEST_F(CachedKeyFile, EveryOperationSeesTheFileAsWritten) {
    std::multiset<test::Entry> model;
    std::mt19937 rng(11);
    uint32_t nextRecord = 1;
    for (int op = 0; op < 5000; ++op) {
        FileNodeStore store(&fcb_, key_);  // header and nodes from the cache once known
        ASSERT_EQ(store.header().entryCount, model.size()) << "op " << op;
        const bool remove = !model.empty() && rng() % 4 == 0;
        if (remove) {
            auto it = model.begin();
            std::advance(it, rng() % model.size());
            ASSERT_TRUE(removeEntry(store, test::entryOf(it->first, it->second).data())) << "op " << op;
            model.erase(it);
        } else {
            std::string key = test::keyOf(rng() % 400, kKeyLength);
            insertEntry(store, test::entryOf(key, nextRecord).data());
            model.insert({key, nextRecord++});
        }
        if (op % 151 == 0 || op == 4999) {
            const std::vector<test::Entry> want(model.begin(), model.end());
            ASSERT_EQ(onDisk(), want) << "op " << op;
            FileNodeStore cached(&fcb_, key_);
            ASSERT_EQ(test::scanForward(cached), want) << "op " << op;
            ASSERT_EQ(test::scanBackward(cached), std::vector<test::Entry>(want.rbegin(), want.rend()));
        }
    }
    // Enough nodes that the cache grew several times on the way.
    EXPECT_GT(FileNodeStore(&fcb_, handle_).header().nodeCount, 130u);
}

TEST_F(CachedKeyFile, SharedFileSeesAnotherWriter) {
    {
        FileNodeStore store(&fcb_, key_);
        for (uint32_t r = 1; r <= 50; ++r) insertEntry(store, test::entryOf(test::keyOf(r, kKeyLength), r).data());
    }
    ASSERT_EQ(FileNodeStore(&fcb_, key_).header().entryCount, 50u);  // known to the cache now

    // Others may write the file from here on; one does, past this block.
    fcb_.fileFlags |= VDL_FF_SHARED;
    {
        FileNodeStore other(nullptr, handle_);
        for (uint32_t r = 51; r <= 80; ++r) insertEntry(other, test::entryOf(test::keyOf(r, kKeyLength), r).data());
    }
    FileNodeStore seen(&fcb_, key_);
    EXPECT_EQ(seen.header().entryCount, 80u);
    EXPECT_EQ(test::scanForward(seen), onDisk());

    // Back to a private file: what was known before the other writer is gone.
    fcb_.fileFlags &= ~VDL_FF_SHARED;
    FileNodeStore again(&fcb_, key_);
    EXPECT_EQ(again.header().entryCount, 80u);
    EXPECT_EQ(test::scanForward(again), onDisk());
}

}  // namespace
}  // namespace vdl::keys
