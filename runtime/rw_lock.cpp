// Reader/writer lock. Writers are preferred: once a writer waits, threads
// that hold nothing wait behind it, so a stream of readers cannot starve it.
// A thread that already holds the lock (for reading or for writing) takes it
// for reading again at once; that is what lets the driver's entry be entered
// again on the same thread. Taking it for writing again on the writing
// thread nests as well. A reader that asks to write would wait for itself;
// that upgrade is not supported.
//
// The driver takes the lock for reading on every call, so that path avoids
// the mutex: each thread counts its own read holds in a thread-local list,
// and only a thread's first hold touches the shared reader count. `gate` is
// raised while a writer waits or writes; a reader that finds it raised after
// announcing itself backs out and waits under the mutex. Readers announce
// themselves and writers raise the gate with sequentially consistent
// operations, so one of the two always sees the other.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "vdl/runtime.h"

namespace vdl {

struct ReadWriteLock::State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::thread::id writer;  // default id: no writer (guarded by mutex)
    uint32_t writeDepth = 0;      // guarded by mutex
    uint32_t waitingWriters = 0;  // guarded by mutex
    std::atomic<uint32_t> readers{0};  // threads holding the lock for reading
    std::atomic<bool> gate{false};     // a writer waits or writes
};

namespace {

// Read holds of the calling thread, per lock. A thread rarely holds more
// than one or two locks at once, so a few fixed entries, searched in order,
// serve nearly always; they are plain data, so reaching them costs no
// construction check. Further locks go to an overflow list. Entries of
// released locks keep a count of 0 and are reused.
struct ReadHold {
    const void* lock;
    uint32_t count;
};

constexpr size_t kFixedHolds = 4;

struct ThreadHolds {
    ReadHold fixed[kFixedHolds];
    bool overflowUsed;
};

thread_local ThreadHolds threadHolds;

std::vector<ReadHold>& overflowHolds() {
    thread_local std::vector<ReadHold> holds;
    return holds;
}

// The holds of a thread beyond its fixed entries (rare: reached only when
// all fixed entries are taken).
ReadHold* overflowHold(const void* lock) {
    for (ReadHold& h : overflowHolds())
        if (h.lock == lock && h.count > 0) return &h;
    return nullptr;
}

void addOverflowHold(ThreadHolds& t, const void* lock) {
    t.overflowUsed = true;
    auto& holds = overflowHolds();
    for (ReadHold& h : holds) {
        if (h.count == 0) {
            h = ReadHold{lock, 1};
            return;
        }
    }
    holds.push_back(ReadHold{lock, 1});
}

// Called with the lock's mutex held.
template <typename LockState>
bool writingThread(const LockState& s) {
    return s.writeDepth > 0 && s.writer == std::this_thread::get_id();
}

}  // namespace

ReadWriteLock::ReadWriteLock() : state_(new State) {}

ReadWriteLock::~ReadWriteLock() { delete state_; }

// The thread's holds are looked up once per lock and once per unlock, and
// the fixed entries are searched here rather than in helpers: in a loaded
// library each look-up of a thread-local is a call, and a helper handed the
// holds would be specialised by the compiler to look them up itself again.
void ReadWriteLock::lockRead() {
    State& s = *state_;
    ThreadHolds& t = threadHolds;
    const bool overflow = t.overflowUsed;  // read first, while the address is at hand
    ReadHold* free = nullptr;
    for (ReadHold& h : t.fixed) {
        if (h.count == 0) {
            if (free == nullptr) free = &h;
        } else if (h.lock == state_) {
            ++h.count;  // already a reader: nests without touching shared state
            return;
        }
    }
    if (overflow) {
        if (ReadHold* h = overflowHold(state_)) {
            ++h->count;
            return;
        }
    }
    s.readers.fetch_add(1);
    if (s.gate.load()) {
        // A writer waits or writes. Back out, then wait under the mutex,
        // unless this thread is the writer (it reads its own data at once).
        std::unique_lock<std::mutex> g(s.mutex);
        if (!writingThread(s)) {
            if (s.readers.fetch_sub(1) == 1) s.changed.notify_all();
            s.changed.wait(g, [&] { return s.writeDepth == 0 && s.waitingWriters == 0; });
            s.readers.fetch_add(1);
        }
    }
    if (free != nullptr)
        *free = ReadHold{state_, 1};
    else
        addOverflowHold(t, state_);
}

void ReadWriteLock::unlockRead() {
    State& s = *state_;
    ThreadHolds& t = threadHolds;
    const bool overflow = t.overflowUsed;
    ReadHold* h = nullptr;
    for (ReadHold& e : t.fixed) {
        if (e.lock == state_ && e.count > 0) {
            h = &e;
            break;
        }
    }
    if (h == nullptr && overflow) h = overflowHold(state_);
    if (h == nullptr) return;  // not held: ignore
    if (--h->count > 0) return;
    if (s.readers.fetch_sub(1) == 1 && s.gate.load()) {
        std::lock_guard<std::mutex> g(s.mutex);
        s.changed.notify_all();
    }
}

void ReadWriteLock::lockWrite() {
    State& s = *state_;
    std::unique_lock<std::mutex> g(s.mutex);
    if (writingThread(s)) {
        ++s.writeDepth;
        return;
    }
    ++s.waitingWriters;
    s.gate.store(true);
    s.changed.wait(g, [&] { return s.writeDepth == 0 && s.readers.load() == 0; });
    --s.waitingWriters;
    s.writer = std::this_thread::get_id();
    s.writeDepth = 1;
}

void ReadWriteLock::unlockWrite() {
    State& s = *state_;
    std::lock_guard<std::mutex> g(s.mutex);
    if (!writingThread(s)) return;  // not ours
    if (--s.writeDepth == 0) {
        s.writer = std::thread::id();
        s.gate.store(s.waitingWriters > 0);
    }
    s.changed.notify_all();
}

bool ReadWriteLock::writeHeldByMe() const {
    std::lock_guard<std::mutex> g(state_->mutex);
    return writingThread(*state_);
}

}  // namespace vdl
