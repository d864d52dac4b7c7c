// How many times this process asked for data to reach the disk: the cost
// that dominates a durable write, counted so that tests and benchmarks can
// see it per transaction.
#include <atomic>

#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform {

namespace {
std::atomic<uint64_t> syncs{0};
std::atomic<bool> skipped{false};
}  // namespace

uint64_t syncCalls() { return syncs.load(std::memory_order_relaxed); }

namespace fault {
void skipSyncs(bool skip) { skipped.store(skip); }
}  // namespace fault

namespace detail {
void countSync() { syncs.fetch_add(1, std::memory_order_relaxed); }
bool syncsSkipped() { return skipped.load(std::memory_order_relaxed); }
}  // namespace detail

}  // namespace vdl::platform
