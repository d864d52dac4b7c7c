// Property gets: one table per part (file, field, memo, key), each row a
// property, its number argument and the answer, on an open table.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "meta/properties.h"
#include "property_fixture.h"
#include "temp_dir.h"

namespace {

using namespace vdl;
using namespace vdl::test;

struct Row {
    int32_t property;
    intptr_t n;
    std::string answer;  // flags are "1" or empty, never "0"
};

class PropertyGet : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = dir_.file("t");
        decl_ = declare(propertyDecl(base_));
        ASSERT_EQ(call(file(), FILE_CREATE).error, 0);
        ASSERT_EQ(call(file(), FILE_OPEN, nullptr, {0x22}).error, 0);
    }
    void TearDown() override { call(file(), FILE_CLOSE); }

    fileObject* file() { return decl_->file(); }

    void check(const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            SCOPED_TRACE(::testing::Message() << std::hex << "property 0x" << r.property << std::dec << " n " << r.n);
            CallResult got = getProp(file(), r.property, r.n);
            EXPECT_EQ(got.error, 0);
            ASSERT_TRUE(got.text.has_value());
            EXPECT_EQ(*got.text, r.answer);
        }
    }

    TempDir dir_;
    std::string base_;
    std::unique_ptr<Declaration> decl_;
};

TEST_F(PropertyGet, OfTheFile) {
    const fileObject* f = file();
    const auto size = std::filesystem::file_size(base_ + ".DAT");
    check({
        {0x730D, 0, "Vandrel"},
        {0x730E, 0, ""},   // capability bit 24 is clear in our word
        {0x7344, 0, ""},   // and so is bit 22
        {0x730F, 0, "3"},
        {0x7310, 0, "0"},
        {0x7311, 0, "1"},
        {0x7312, 0, "7"},
        {0x7313, 0, ""},
        {0x7318, 0, "1"},
        {0x7319, 0, "1"},
        {0x7C95, 0, ""},
        {0x7CC6, 0, "1"},
        {0x7314, 0, "MAINTAINHEADERTIME=ON"},
        {0x7315, 0, ""},   // no owner
        {0x7316, 0, base_ + ".DAT"},
        {0x7317, 0, ""},
        {0x7304, 0, ""},
        {0x7305, 0, ""},
        {0x7306, 0, ""},
        {0x7307, 0, "0"},  // no deferred run: "0", not empty
        {0x7300, 0, ""},   // file order
        {0x7301, 0, "0"},  // not in the logout
        {0x7303, 0, ""},   // not logging
        {0x7329, 0, ""},
        {0x734E, 0, ""},
        {0x7346, 0, ""},
        {0x7352, 0, "1"},
        {0x734B, 0, addressText(f->recordBuffer) + ":" + std::to_string(f->recordLength) + ":" +
                        addressText(f->recordDesc)},
        {0x7347, 0, std::to_string(size)},
        // n is the operation code or field type asked about; the first and
        // last entries of both lists count.
        {0x7348, 0x01, "1"},
        {0x7348, 0x66, "1"},
        {0x7348, 0x22, ""},
        {0x7348, 0x63, "1"},
        {0x7349, 1, "1"},
        {0x7349, 24, "1"},
        {0x7349, 11, ""},
        {0x7CC9, -1, ""},  // the memo is kept in the memo file
        {0x7000, 0, ""},   // unknown
    });
    ASSERT_EQ(call(file(), FILE_SETk, decl_->key(1)).error, 0);
    check({{0x7300, 0, addressText(decl_->key(1))}});
}

TEST_F(PropertyGet, OfFields) {
    check({
        {0x7317, 1, "P:NUMBER"},
        {0x7316, 1, ""},     // the name only repeats the first name
        {0x7316, 2, "Name"},
        {0x7317, 2, "P:NAME"},
        {0x7353, 2, "@s20"},
        {0x7353, 3, ""},     // a decimal has no picture
        {0x7CB9, 1, "4"},
        {0x7CB9, 2, "20"},
        {0x7CB9, 3, "11"},   // a decimal's size in digits
        {0x7CB9, 6, "1"},    // an array: one element
        {0x7322, 3, "2"},
        {0x7322, 1, ""},
        {0x7C01, 1, "LONG"},
        {0x7C01, 4, "GROUP"},
        {0x7C01, 3, "DECIMAL"},
        {0x7312, 4, "2"},
        {0x7312, 5, "1"},
        {0x7323, 6, "3"},
        {0x7323, 1, "0"},
        {0x7324, 7, "1"},
        {0x7324, 2, "0"},
        {0x7317, 8, ""},     // beyond the fields
        {0x7C6B, 1, addressText(decl_->key(0))},  // here n counts keys
        {0x7C6B, 3, addressText(decl_->key(2))},
        {0x7C6B, 4, ""},
    });
}

TEST_F(PropertyGet, OfTheMemo) {
    decl_->setMemo(0, "memo text");
    check({
        {0x7C01, -1, "MEMO"},
        {0x7317, -1, "P:NOTES"},
        {0x7316, -1, "PMEMO"},
        {0x7321, -1, "1"},
        {0x7CB9, -1, "100"},
        {0x7C00, -1, "memo text" + std::string(91, ' ')},
        {0x7CBF, -1, "memo text" + std::string(91, ' ')},
        {0x7C01, -2, ""},    // beyond the memos
    });
}

TEST_F(PropertyGet, OfKeys) {
    struct KeyRow {
        size_t key;
        int32_t property;
        intptr_t n;
        std::string answer;
    };
    const std::vector<KeyRow> rows = {
        {0, 0x731A, 0, "1"},
        {1, 0x731A, 0, "2"},
        {0, 0x731B, 0, ""},
        {1, 0x731B, 0, "1"},   // duplicates
        {2, 0x731B, 0, "1"},   // an index
        {1, 0x731C, 0, "1"},
        {0, 0x731C, 0, ""},
        {1, 0x731D, 0, "1"},
        {0, 0x731D, 0, ""},
        {1, 0x731E, 0, "1"},
        {0, 0x731E, 0, ""},
        {2, 0x7316, 0, "PIDX3"},  // the key file's name as declared (an index opens on first use)
        {0, 0x7317, 0, "P:BYNUMBER"},
        {0, 0x7326, 0, "4294967280"},
        {0, 0x7C01, 0, "KEY"},
        {2, 0x7C01, 0, "INDEX"},
        {1, 0x7320, 1, ""},
        {1, 0x731F, 1, "2"},
        {1, 0x731F, 2, "1"},
        {1, 0x731F, 3, ""},    // beyond the components
        {1, 0x731F, 0, ""},
        {0, 0x7000, 0, ""},
    };
    for (const KeyRow& r : rows) {
        SCOPED_TRACE(::testing::Message() << "key " << r.key << std::hex << " property 0x" << r.property);
        CallResult got = getKeyProp(decl_->key(r.key), r.property, r.n);
        EXPECT_EQ(got.error, 0);
        ASSERT_TRUE(got.text.has_value());
        EXPECT_EQ(*got.text, r.answer);
    }
}

// Properties of the registration record read through its capability word:
// a record with other bits answers other flags.
TEST(PropertyGetRecord, CapabilityBitsAreCountedFromZero) {
    V21DrvReg reg{};
    Drv_FCB fcb{};
    meta::PropertyText t;
    reg.capabilities = 1u << 24;
    ASSERT_EQ(meta::getFileProperty(&fcb, 0x730E, 0, &reg, &t), 0);
    EXPECT_EQ(std::string(t.address, t.length), "1");
    ASSERT_EQ(meta::getFileProperty(&fcb, 0x7344, 0, &reg, &t), 0);
    EXPECT_EQ(t.length, 0u);
    reg.capabilities = 1u << 22;
    ASSERT_EQ(meta::getFileProperty(&fcb, 0x7344, 0, &reg, &t), 0);
    EXPECT_EQ(std::string(t.address, t.length), "1");
}

// Each thread's numbers are its own: two threads reading number
// properties of two declarations at once always get their own answers.
TEST(PropertyGetThreads, NumbersOfTwoThreadsDoNotMix) {
    TempDir dir;
    FileDecl small;
    small.name = dir.file("small");
    small.fields = {{"S:A", FieldType::Long, 4}, {"S:B", FieldType::String, 3}};
    FileDecl wide = propertyDecl(dir.file("wide"));
    auto a = declare(small);
    auto b = declare(wide);
    std::atomic<int> wrong{0};
    auto reader = [&wrong](fileObject* file, const std::string& count, const std::string& size) {
        for (int i = 0; i < 3000; ++i) {
            if (getProp(file, 0x7312).text != count) ++wrong;
            if (getProp(file, 0x7CB9, 2).text != size) ++wrong;
        }
    };
    std::thread one(reader, a->file(), "2", "3");
    std::thread two(reader, b->file(), "7", "20");
    one.join();
    two.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
