#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <vector>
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

// One thread reading under many locks at once (more than the few it keeps
// at hand); each lock still nests, and each is free for a writer once the
// thread lets it go.
TEST(ReadWriteLock, OneThreadHoldsManyLocks) {
    std::vector<std::unique_ptr<vdl::ReadWriteLock>> locks;
    for (int i = 0; i < 7; ++i) locks.push_back(std::make_unique<vdl::ReadWriteLock>());
    for (auto& l : locks) l->lockRead();
    for (auto& l : locks) l->lockRead();
    for (auto& l : locks) l->unlockRead();
    for (size_t i = 0; i < locks.size(); ++i) {
        std::atomic<bool> wrote{false};
        std::thread writer([&] {
            locks[i]->lockWrite();
            wrote = true;
            locks[i]->unlockWrite();
        });
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(wrote.load()) << "lock " << i;
        locks[i]->unlockRead();
        writer.join();
        EXPECT_TRUE(wrote.load()) << "lock " << i;
    }
}

// Threads take the lock at random for reading (sometimes nested) or for
// writing; a writer must never share it with anyone, readers only with
// readers. Fixed seeds keep a failing run repeatable.
TEST(ReadWriteLock, WritersExcludeEveryoneUnderLoad) {
    vdl::ReadWriteLock lock;
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(1234 + t);
            for (int i = 0; i < 4000; ++i) {
                if (random() % 8 == 0) {
                    lock.lockWrite();
                    if (writers.fetch_add(1) != 0 || readers.load() != 0) ++faults;
                    if (random() % 2) {  // a writer reads its own data at once
                        lock.lockRead();
                        lock.unlockRead();
                    }
                    writers.fetch_sub(1);
                    lock.unlockWrite();
                } else {
                    lock.lockRead();
                    readers.fetch_add(1);
                    if (writers.load() != 0) ++faults;
                    if (random() % 2) {  // re-entered on the same thread
                        lock.lockRead();
                        if (writers.load() != 0) ++faults;
                        lock.unlockRead();
                    }
                    readers.fetch_sub(1);
                    lock.unlockRead();
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(faults.load(), 0);
    lock.lockWrite();  // nothing is left held
    EXPECT_TRUE(lock.writeHeldByMe());
    lock.unlockWrite();
}

}  // namespace
