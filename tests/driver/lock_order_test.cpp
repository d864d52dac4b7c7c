// The driver lock, re-entry on one thread, and exceptions leaving an
// operation as its posted error with every lock given back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "driver/dispatch.h"
#include "driver/entry.h"
#include "driver_fixture.h"
#include "temp_dir.h"
#include "vdl/error.h"

namespace {

using namespace std::chrono_literals;
using vdl::test::declare;
using vdl::test::sampleDecl;

TEST(LockOrder, DriverLockHoldsOtherThreadsUntilUnlock) {
    vdl::test::TempDir dir;
    auto a = declare(sampleDecl(dir.file("a")));
    auto b = declare(sampleDecl(dir.file("b")));

    ASSERT_EQ(vdl::call(a->file(), vdl::DRIVER_LOCK).error, 0);
    // The holder re-enters freely.
    EXPECT_EQ(vdl::call(a->file(), vdl::FILE_NAME).error, 0);

    std::atomic<bool> done{false};
    std::atomic<VdlResult> noop{1};
    std::thread other([&] {
        VdlSlot slots[8] = {};
        noop = vdl::test::driver().entry()(vdl::NOOP_4A, b->file(), slots);  // takes no lock
        vdl::call(b->file(), vdl::FILE_NAME);
        done = true;
    });
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(noop.load(), 0u);
    EXPECT_FALSE(done.load()) << "a call ran while another thread held the driver lock";
    EXPECT_EQ(vdl::call(a->file(), vdl::DRIVER_UNLOCK).error, 0);
    other.join();
    EXPECT_TRUE(done.load());
}

TEST(LockOrder, DriverLockThatFailsIsReleasedAtOnce) {
    vdl::FileDecl broken = sampleDecl("x");
    broken.recordType = 18;  // descriptor 0 is not a group: activation refuses it
    auto bad = declare(broken);
    EXPECT_EQ(vdl::call(bad->file(), vdl::DRIVER_LOCK).error, vdl::VDL_E_LAYOUT);

    vdl::test::TempDir dir;
    auto good = declare(sampleDecl(dir.file("g")));
    std::atomic<bool> done{false};
    std::thread other([&] {
        vdl::call(good->file(), vdl::FILE_NAME);
        done = true;
    });
    other.join();
    EXPECT_TRUE(done.load());
}

// White box: an operation that throws ends as its posted error, and the
// global section is free again for another thread.
int32_t throwingDispatch(vdl::driver::Call&) { throw vdl::Error(123, "deep failure"); }
int32_t throwingForeign(vdl::driver::Call&) { throw std::runtime_error("not ours"); }

TEST(LockOrder, ExceptionBecomesPostedErrorAndLocksAreReleased) {
    vdl::test::TempDir dir;
    vdl::Declaration decl(sampleDecl(dir.file("w")));
    VdlSlot slots[8] = {};
    for (auto [fn, expected] : {std::pair{&throwingDispatch, 123}, std::pair{&throwingForeign, 5}}) {
        auto previous = vdl::driver::setDispatchForTesting(fn);
        Vdl$clearerror();
        vdl::driver::entry(vdl::FILE_NAME, decl.file(), slots);
        vdl::driver::setDispatchForTesting(previous);
        EXPECT_EQ(Vdl$ERRORCODE(), expected);
        ASSERT_NE(+(decl.file()->block), nullptr);
        EXPECT_EQ(+(decl.file()->block->lastError), static_cast<uint32_t>(expected));
        vdl::popString();  // the string result left for FILE_NAME

        std::atomic<bool> done{false};
        std::thread other([&] {
            vdl::Declaration second(sampleDecl(dir.file("v")));
            VdlSlot s[8] = {};
            vdl::driver::entry(vdl::FILE_SEQUENCEKEY, second.file(), s);
            vdl::driver::entry(vdl::FILE_DESTROY, second.file(), s);
            done = true;
        });
        other.join();
        EXPECT_TRUE(done.load());
    }
    vdl::driver::entry(vdl::FILE_DESTROY, decl.file(), slots);
}

}  // namespace
