#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "vdl/runtime.h"

namespace {

using namespace std::chrono_literals;

TEST(ReadWriteLock, HolderTakesItForReadingAgain) {
    vdl::ReadWriteLock lock;
    lock.lockWrite();
    EXPECT_TRUE(lock.writeHeldByMe());
    lock.lockRead();  // would deadlock without per-thread holds
    lock.unlockRead();
    lock.unlockWrite();
    EXPECT_FALSE(lock.writeHeldByMe());

    // A reader re-enters even while a writer waits behind it.
    lock.lockRead();
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        lock.lockWrite();
        wrote = true;
        lock.unlockWrite();
    });
    std::this_thread::sleep_for(50ms);
    lock.lockRead();
    EXPECT_FALSE(wrote.load());
    lock.unlockRead();
    lock.unlockRead();
    writer.join();
    EXPECT_TRUE(wrote.load());
}

TEST(ReadWriteLock, OtherThreadWaitsForTheWriter) {
    vdl::ReadWriteLock lock;
    lock.lockWrite();
    std::atomic<bool> got{false};
    std::thread reader([&] {
        lock.lockRead();
        got = true;
        lock.unlockRead();
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(got.load());
    EXPECT_FALSE([&] {  // the writer is this thread only
        bool other = true;
        std::thread t([&] { other = lock.writeHeldByMe(); });
        t.join();
        return other;
    }());
    lock.unlockWrite();
    reader.join();
    EXPECT_TRUE(got.load());
}

}  // namespace
