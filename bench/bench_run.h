// What every peer's benchmarks share: the command-line options, the way a
// benchmark is registered and guarded, and teardown at the end of the run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vdl/program.h"

namespace vdl::bench {

struct Options {
    size_t records = 1000000;  // --records
    size_t batch = 1000;       // --batch: records per transaction or flush
};
Options& options();

// Thrown by a benchmark body; the runner turns it into SkipWithError, so a
// peer that cannot run a workload reports why instead of failing the run.
class Skip : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Registers "<workload>/<peer>", timed in real time, rates per second.
void addBenchmark(std::string_view workload, std::string_view peer, benchmark::TimeUnit unit,
                  std::function<void(benchmark::State&)> body);

// Work to run after the last benchmark (closing tables, unloading the
// driver), newest first.
void atTeardown(std::function<void()> step);
void runTeardown();

// Our driver, loaded on first use and unloaded at teardown; Skip when it
// cannot be loaded.
Driver& driver();

// One T for the whole run: made on first use, destroyed at teardown.
template <class T>
T& runScoped() {
    static T* object = nullptr;
    if (object == nullptr) {
        object = new T;
        atTeardown([] {
            delete object;
            object = nullptr;
        });
    }
    return *object;
}

// The benchmark table as our driver declares it (bench_data.h's layout):
// its two keys and, with `memo`, a memo of kMemoSize bytes.
FileDecl tableDeclaration(const std::string& name, bool memo);

// Counts the records a scan delivers and, for key order, checks that the
// text key never goes down.
class ScanTally {
public:
    explicit ScanTally(bool keyOrder) : keyOrder_(keyOrder) {}
    void see(const uint8_t* record);
    // Throws Skip unless exactly `expected` records were seen in order.
    void expect(size_t expected) const;

private:
    bool keyOrder_;
    size_t count_ = 0;
    bool ordered_ = true;
    char last_[20] = {};
};

// Throws Skip when a record read back differs from the one stored.
void expectRecord(const uint8_t* got, size_t index);

// The bytes of every file in `directory` (not below it): a store's size
// on disk for the data it was given.
uint64_t directoryBytes(const std::string& directory);

// Reports the size of a store's files after a load as counters:
// `file_bytes` in all and `bytes_per_record`.
void reportFileBytes(benchmark::State& state, uint64_t bytes, size_t records);

}  // namespace vdl::bench
