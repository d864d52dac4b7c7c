// vdl_bench: takes our own flags (--records=N, --batch=B) off the command
// line, hands the rest to Google Benchmark, runs, then tears down.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_peers.h"
#include "bench_run.h"

namespace {

// Parses "--name=value" into *out; false when arg is another flag.
bool sizeFlag(const char* arg, const char* name, size_t* out, bool* bad) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(arg + n + 1, &end, 10);
    if (end == arg + n + 1 || *end != '\0' || value == 0) *bad = true;
    else *out = static_cast<size_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vdl::bench;
    std::vector<char*> rest;
    bool bad = false;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && (sizeFlag(argv[i], "--records", &options().records, &bad) ||
                      sizeFlag(argv[i], "--batch", &options().batch, &bad))) {
            if (bad) {
                std::fprintf(stderr, "vdl_bench: %s needs a positive whole number\n", argv[i]);
                return 2;
            }
            continue;
        }
        rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    rest.push_back(nullptr);

    registerOurs();
    registerSqlite();
    registerLmdb();
    registerRawRead();
    registerTxn();
#ifdef VDL_BENCH_REMOTE
    registerRemote();
#endif

    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;
    benchmark::AddCustomContext("records", std::to_string(options().records));
    benchmark::AddCustomContext("batch", std::to_string(options().batch));
    // Every workload runs on one thread; the core count says what else the
    // machine could run beside it.
    benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    runTeardown();
    return 0;
}
