// Held writes against plain ones: the same random writes, truncations and
// reads on a held handle and on a plain file must read the same at every
// step, and the held file must hold the same bytes once written out (or
// what it held before, once dropped). Held in order and written out in
// that order or in file-offset order, or held by pages (where a truncation
// cuts the file at once).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/platform.h"
#include "temp_dir.h"

namespace vdl::test {
namespace {

int openFile(const std::string& path) {
    int error = 0;
    const int h =
        platform::openShared(path, platform::kOpenCreate | platform::kOpenReadWrite, platform::kDenyNone, &error);
    EXPECT_GE(h, 0) << error;
    return h;
}

std::vector<uint8_t> contents(int h, bool beneath) {
    int error = 0;
    const int64_t size = beneath ? platform::held::sizeBeneath(h, &error) : platform::fileSize(h, &error);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    const platform::IoResult r = beneath ? platform::held::readBeneath(h, bytes.data(), bytes.size(), 0)
                                         : platform::readAt(h, bytes.data(), bytes.size(), 0);
    EXPECT_EQ(r.bytes, bytes.size());
    return bytes;
}

void overwrite(int h, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(platform::truncateFile(h, 0), 0);
    if (!bytes.empty()) {
        ASSERT_EQ(platform::writeAt(h, bytes.data(), bytes.size(), 0).bytes, bytes.size());
    }
}

enum class HoldKind { InOrder, InOrderWrittenByOffset, ByPages };

class WriteHoldKinds : public ::testing::TestWithParam<HoldKind> {};

TEST_P(WriteHoldKinds, ReadsAsThePlainFileDoes) {
    const HoldKind kind = GetParam();
    auto writeOut = [&](int h) {
        return kind == HoldKind::InOrder ? platform::held::writeOut(h) : platform::held::writeOutInOrder(h);
    };
    TempDir dir;
    for (uint64_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        const int plain = openFile(dir.file("plain"));
        const int held = openFile(dir.file("held"));
        std::vector<uint8_t> start(rng() % 3000);
        for (uint8_t& b : start) b = static_cast<uint8_t>(rng());
        overwrite(plain, start);
        overwrite(held, start);
        std::vector<uint8_t> writtenOut = start;  // what the held file holds on disk
        if (kind == HoldKind::ByPages)
            platform::held::startPaged(held, 512);
        else
            platform::held::start(held);
        for (int step = 0; step < 300; ++step) {
            const uint64_t what = rng() % 20;
            if (what < 8) {
                // Some writes go to a few ranges again and again (nodes,
                // headers), where a held write takes an earlier one's place;
                // one of them is a whole page, as a node written whole is.
                const bool again = rng() % 3 == 0;
                const uint64_t slot = rng() % 6;
                std::vector<uint8_t> bytes(again ? (slot == 5 ? 512 : 100 + slot * 50) : 1 + rng() % 700);
                for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
                const uint64_t at = again ? slot * 512 : rng() % 4000;
                ASSERT_EQ(platform::writeAt(plain, bytes.data(), bytes.size(), at).bytes, bytes.size());
                ASSERT_EQ(platform::writeAt(held, bytes.data(), bytes.size(), at).bytes, bytes.size());
            } else if (what < 10) {
                const uint64_t length = rng() % 4000;
                ASSERT_EQ(platform::truncateFile(plain, length), 0);
                ASSERT_EQ(platform::truncateFile(held, length), 0);
                if (kind == HoldKind::ByPages) writtenOut.resize(length);
            } else if (what < 17) {
                const size_t length = rng() % 1500;
                const uint64_t at = rng() % 4500;
                std::vector<uint8_t> a(length, 0xAA), b(length, 0xBB);
                const platform::IoResult ra = platform::readAt(plain, a.data(), length, at);
                const platform::IoResult rb = platform::readAt(held, b.data(), length, at);
                ASSERT_EQ(ra.bytes, rb.bytes) << "read " << length << " at " << at;
                a.resize(ra.bytes);
                b.resize(rb.bytes);
                ASSERT_EQ(a, b) << "read " << length << " at " << at;
                int e1 = 0, e2 = 0;
                ASSERT_EQ(platform::fileSize(plain, &e1), platform::fileSize(held, &e2));
                ASSERT_EQ(contents(held, true), writtenOut) << "a held change reached the file";
            } else if (what < 19) {
                ASSERT_EQ(writeOut(held), 0);
                writtenOut = contents(plain, false);
                ASSERT_EQ(contents(held, true), writtenOut);
            } else {
                platform::held::drop(held);
                overwrite(plain, writtenOut);
                ASSERT_EQ(contents(held, false), writtenOut);
            }
        }
        ASSERT_EQ(writeOut(held), 0);
        platform::held::stop(held);
        EXPECT_EQ(contents(held, false), contents(plain, false));
        platform::closeHandle(plain);
        platform::closeHandle(held);
    }
}

INSTANTIATE_TEST_SUITE_P(WriteHold, WriteHoldKinds,
                         ::testing::Values(HoldKind::InOrder, HoldKind::InOrderWrittenByOffset, HoldKind::ByPages),
                         [](const ::testing::TestParamInfo<HoldKind>& info) {
                             switch (info.param) {
                                 case HoldKind::InOrder: return std::string("InOrder");
                                 case HoldKind::InOrderWrittenByOffset: return std::string("InOrderWrittenByOffset");
                                 default: return std::string("ByPages");
                             }
                         });

// A held handle that is closed asks its holder to write out first, and is
// no longer held: a later file given the same number is not.
TEST(WriteHold, CloseAsksForTheWriteOutAndEndsTheHold) {
    TempDir dir;
    static int asked = -1;
    platform::held::setWriteOutRequest([](int h) {
        asked = h;
        platform::held::writeOut(h);
    });
    const int h = openFile(dir.file("f"));
    platform::held::start(h);
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(platform::writeAt(h, bytes, sizeof bytes, 0).bytes, sizeof bytes);
    EXPECT_TRUE(platform::held::pending(h));
    platform::closeHandle(h);
    EXPECT_EQ(asked, h);
    const int again = openFile(dir.file("g"));
    EXPECT_FALSE(platform::held::started(again));
    ASSERT_EQ(platform::writeAt(again, bytes, sizeof bytes, 0).bytes, sizeof bytes);
    EXPECT_EQ(contents(again, true).size(), sizeof bytes);
    platform::closeHandle(again);
    const int check = openFile(dir.file("f"));
    EXPECT_EQ(contents(check, false), std::vector<uint8_t>(bytes, bytes + 3));
    platform::closeHandle(check);
    platform::held::setWriteOutRequest(nullptr);
}

}  // namespace
}  // namespace vdl::test
