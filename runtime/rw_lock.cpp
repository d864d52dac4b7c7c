// Reader/writer lock. Writers are preferred: once a writer waits, threads
// that hold nothing wait behind it, so a stream of readers cannot starve it.
// A thread that already holds the lock (for reading or for writing) takes it
// for reading again at once; that is what lets the driver's entry be entered
// again on the same thread. Taking it for writing again on the writing
// thread nests as well. A reader that asks to write would wait for itself;
// that upgrade is not supported.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "vdl/runtime.h"

namespace vdl {

struct ReadWriteLock::State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::thread::id writer;  // default id: no writer
    uint32_t writeDepth = 0;
    uint32_t waitingWriters = 0;
    uint32_t readers = 0;  // read holds of all threads
    std::unordered_map<std::thread::id, uint32_t> readHolds;
};

ReadWriteLock::ReadWriteLock() : state_(new State) {}

ReadWriteLock::~ReadWriteLock() { delete state_; }

void ReadWriteLock::lockRead() {
    State& s = *state_;
    const auto me = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(s.mutex);
    auto it = s.readHolds.find(me);
    const bool holds = s.writeDepth > 0 && s.writer == me;
    if (!holds && (it == s.readHolds.end() || it->second == 0)) {
        s.changed.wait(g, [&] { return s.writeDepth == 0 && s.waitingWriters == 0; });
    }
    ++s.readHolds[me];
    ++s.readers;
}

void ReadWriteLock::unlockRead() {
    State& s = *state_;
    const auto me = std::this_thread::get_id();
    std::lock_guard<std::mutex> g(s.mutex);
    auto it = s.readHolds.find(me);
    if (it == s.readHolds.end() || it->second == 0) return;  // not held: ignore
    if (--it->second == 0) s.readHolds.erase(it);
    --s.readers;
    s.changed.notify_all();
}

void ReadWriteLock::lockWrite() {
    State& s = *state_;
    const auto me = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(s.mutex);
    if (s.writeDepth > 0 && s.writer == me) {
        ++s.writeDepth;
        return;
    }
    ++s.waitingWriters;
    s.changed.wait(g, [&] { return s.writeDepth == 0 && s.readers == 0; });
    --s.waitingWriters;
    s.writer = me;
    s.writeDepth = 1;
}

void ReadWriteLock::unlockWrite() {
    State& s = *state_;
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.writeDepth == 0 || s.writer != std::this_thread::get_id()) return;  // not ours
    if (--s.writeDepth == 0) s.writer = std::thread::id();
    s.changed.notify_all();
}

bool ReadWriteLock::writeHeldByMe() const {
    std::lock_guard<std::mutex> g(state_->mutex);
    return state_->writeDepth > 0 && state_->writer == std::this_thread::get_id();
}

}  // namespace vdl
