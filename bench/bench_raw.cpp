// The physical limit of a file-order scan: reading our data file with plain
// read() in 1 MiB pieces. Until our driver can fill a table, a file of the
// same size (N slots of 5 + 64 bytes) stands in for it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_data.h"
#include "bench_peers.h"
#include "bench_run.h"
#include "bench_temp_dir.h"

namespace vdl::bench {

namespace {

constexpr size_t kSlotSize = 5 + kRecordSize;
constexpr size_t kChunk = size_t{1} << 20;

[[noreturn]] void fail(const std::string& what) { throw Skip(what + ": " + std::strerror(errno)); }

// A stand-in file of N slots, made once.
std::string standInFile() {
    static TempDir* dir = nullptr;
    // Only the first call writes the file; later ones just return its path. Teardown also clears
    // the pointer, so no stale directory remains in use.
    if (dir == nullptr) {
        dir = new TempDir;
        atTeardown([] {
            delete dir;
            dir = nullptr;
        });
        const int fd = ::open(dir->file("standin.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) fail("create stand-in file");
        std::vector<uint8_t> slot(kSlotSize, 0);
        std::vector<uint8_t> buffer;
        const Dataset& data = dataset();
        for (size_t i = 0; i < data.count(); ++i) {
            // The 5 bytes before the record keep the zeros from the slot's construction.
            std::memcpy(slot.data() + 5, data.record(i), kRecordSize);
            buffer.insert(buffer.end(), slot.begin(), slot.end());
            // Slots are gathered into large writes: at 69 bytes each, 15197 slots first pass 1
            // MiB. The second condition writes the shorter tail after the last record.
            if (buffer.size() >= kChunk || i + 1 == data.count()) {
                // A short write counts as a failure too, so the file cannot end up smaller than
                // expected unnoticed.
                if (::write(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size())) {
                    ::close(fd);
                    fail("write stand-in file");
                }
                buffer.clear();
            }
        }
        ::close(fd);
    }
    return dir->file("standin.dat");
}

}  // namespace

void registerRawRead() {
    addBenchmark("scan_file_order", "raw_read", benchmark::kMillisecond, [](benchmark::State& state) {
        // The file is chosen, and if need be filled, before the timed loop starts.
        std::string path = ourDataFile();
        const bool standIn = path.empty();
        if (standIn) path = standInFile();
        std::vector<uint8_t> buffer(kChunk);
        int64_t bytes = 0;
        for (auto _ : state) {
            // Opening anew starts each pass at offset 0; the open and close are part of the
            // measured time.
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0) fail("open " + path);
            ssize_t n;
            while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
                bytes += n;
                // Keeps the compiler from treating the unread buffer as dead.
                benchmark::DoNotOptimize(buffer.data());
            }
            ::close(fd);
            // The loop ends on 0 at the end of the file and on -1 for an error; only the latter
            // fails the run.
            if (n < 0) fail("read " + path);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * dataset().count()));
        // Already summed over all passes, so it is not multiplied by the iterations as the items
        // are.
        state.SetBytesProcessed(bytes);
        if (standIn) state.SetLabel("stand-in file: our table is not available yet");
    });
}

}  // namespace vdl::bench
