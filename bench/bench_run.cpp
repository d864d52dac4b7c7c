/*
 * Keeps the state that benchmarks share in function-local statics and turns exceptions into
 * skipped benchmarks. A body registered through addBenchmark runs inside a catch, so a Skip thrown
 * by driver(), ScanTally or expectRecord ends that benchmark and not the run. Long-lived objects
 * queue their destruction with atTeardown, and it happens only when runTeardown is called.
 */
#include "bench_run.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench_data.h"

namespace vdl::bench {

// A failed load leaves `loaded` empty, so the next caller tries again and gets its own Skip.
// Teardown is queued only on success; as steps run newest first, whatever was queued later is
// destroyed while the driver is still loaded.
Driver& driver() {
    static std::unique_ptr<Driver> loaded;
    if (!loaded) {
        std::string error;
        loaded = Driver::load(VDL_DRIVER_PATH, &error);
        if (!loaded) throw Skip("cannot load the driver: " + error);
        atTeardown([] { loaded.reset(); });
    }
    return *loaded;
}


Options& options() {
    static Options o;
    return o;
}

void addBenchmark(std::string_view workload, std::string_view peer, benchmark::TimeUnit unit,
                  std::function<void(benchmark::State&)> body) {
    const std::string name = std::string(workload) + "/" + std::string(peer);
    benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) {
        try {
            body(state);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
        }
    })->UseRealTime()->Unit(unit);
}

namespace {
std::vector<std::function<void()>>& teardown() {
    static std::vector<std::function<void()>> steps;
    return steps;
}
}  // namespace

void atTeardown(std::function<void()> step) { teardown().push_back(std::move(step)); }

void runTeardown() {
    auto& steps = teardown();
    // Each step is moved out and popped before it runs, so a step may call atTeardown itself: the
    // vector can grow without touching the running step, and the new one runs next.
    while (!steps.empty()) {
        auto step = std::move(steps.back());
        steps.pop_back();
        step();
    }
}

void ScanTally::see(const uint8_t* record) {
    if (keyOrder_) {
        // Equal keys pass, since names may repeat; the first record has no predecessor to compare
        // with.
        if (count_ > 0 && std::memcmp(record + kNameOffset, last_, kNameSize) < 0) ordered_ = false;
        std::memcpy(last_, record + kNameOffset, kNameSize);
    }
    ++count_;
}

void ScanTally::expect(size_t expected) const {
    if (count_ != expected)
        throw Skip("scan delivered " + std::to_string(count_) + " records, expected " + std::to_string(expected));
    if (!ordered_) throw Skip("scan in key order delivered a smaller key after a larger one");
}

void expectRecord(const uint8_t* got, size_t index) {
    if (std::memcmp(got, dataset().record(index), kRecordSize) != 0)
        throw Skip("record " + std::to_string(index) + " read back differs from the one stored");
}

uint64_t directoryBytes(const std::string& directory) {
    uint64_t bytes = 0;
    std::error_code ec;
    // With `ec` a directory that cannot be opened yields no entries, so the result is 0 rather
    // than an exception.
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec))
        if (entry.is_regular_file(ec)) bytes += entry.file_size(ec);
    return bytes;
}

void reportFileBytes(benchmark::State& state, uint64_t bytes, size_t records) {
    state.counters["file_bytes"] = static_cast<double>(bytes);
    if (records > 0) state.counters["bytes_per_record"] = static_cast<double>(bytes) / static_cast<double>(records);
}

FileDecl tableDeclaration(const std::string& name, bool memo) {
    FileDecl file;
    file.name = name;
    file.attributes = VDL_FO_CREATE;
    file.fields = {
        {"BEN:ID", FieldType::Long, 4},
        {"BEN:NAME", FieldType::String, kNameSize},
        {"BEN:AMOUNT", FieldType::Real, 8},
        {"BEN:CODE", FieldType::Long, 4},
        {"BEN:NOTE", FieldType::String, 28},
    };
    file.keys = {
        {"BENKEY1", "BEN:BYID", 0, {1}},
        {"BENKEY2", "BEN:BYNAME", VDL_KEY_DUPLICATES, {2}},
    };
    if (memo) file.memos = {{"BEN:MEMO", "BEN:MEMO", kMemoSize, 0}};
    return file;
}

}  // namespace vdl::bench
