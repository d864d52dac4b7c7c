// The workloads against our driver, reached as a program reaches it: the
// driver library is loaded through the runtime stand-in, the table is a
// declared FILE, and every operation goes through the runtime's statements
// or its call with the operation code. Tables are opened exclusively
// (read/write, others denied), so the driver never re-reads headers for
// other processes. The bulk cases run in stream mode and flush at the end;
// the durable case flushes (and so syncs) after every batch.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "bench_data.h"
#include "bench_peers.h"
#include "bench_run.h"
#include "bench_temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"
#include "vdl/runtime.h"

namespace vdl::bench {

namespace {

constexpr intptr_t kExclusiveReadWrite = 0x12;

std::string failure(const char* operation, int32_t error) {
    if (error == VDL_E_NOT_SERVED) return std::string(operation) + " not available yet";
    return std::string(operation) + " failed with error " + std::to_string(error);
}

// A declared table bound to the driver, created and opened exclusively.
class Table {
public:
    Table(const std::string& name, bool memo) : decl_(tableDeclaration(name, memo)) {
        driver().bind(decl_);
        if (decl_.recordLength() != kRecordSize)
            throw Skip("declared record length is " + std::to_string(decl_.recordLength()));
        expect(op(FILE_CREATE), "FILE_CREATE");
        expect(op(FILE_OPEN, nullptr, kExclusiveReadWrite), "FILE_OPEN");
        open_ = true;
    }
    ~Table() {
        if (open_) op(FILE_CLOSE);
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    int32_t op(uint32_t code, VdlKeyDecl* key = nullptr, intptr_t number = 0) {
        VdlSlot slots[8] = {};
        size_t n = 0;
        if (key != nullptr) slots[n++] = reinterpret_cast<VdlSlot>(key);
        slots[n] = static_cast<VdlSlot>(number);
        Vdl$Call(decl_.file(), code, slots, 8);
        return Vdl$ERRORCODE();
    }
    // A call that answers a number: the number, Skip on an error.
    VdlResult call(uint32_t code) {
        VdlSlot slots[8] = {};
        const VdlResult result = Vdl$Call(decl_.file(), code, slots, 8);
        expect(Vdl$ERRORCODE(), "call");
        return result;
    }
    static void expect(int32_t error, const char* operation) {
        if (error != 0) throw Skip(failure(operation, error));
    }

    // Adds records [0, count): stream mode throughout and one flush at the
    // end when `batch` is 0; otherwise stream mode ended by a flush (which
    // syncs the data, key and memo files) after every `batch` records.
    void add(size_t count, size_t batch, bool memo) {
        const Dataset& data = dataset();
        const size_t step = batch == 0 ? count : batch;
        for (size_t start = 0; start < count; start += step) {
            expect(op(FILE_STREAM), "FILE_STREAM");
            for (size_t i = start; i < std::min(count, start + step); ++i) {
                std::memcpy(decl_.record(), data.record(i), kRecordSize);
                if (memo) decl_.setMemo(0, data.memo(i));
                expect(op(FILE_ADD), "FILE_ADD");
            }
            expect(op(FILE_FLUSH), "FILE_FLUSH");
        }
    }
    void close() {
        open_ = false;
        expect(op(FILE_CLOSE), "FILE_CLOSE");
    }

    Declaration& decl() { return decl_; }

private:
    Declaration decl_;
    bool open_ = false;
};

// A table filled once with the data set and kept open for the read
// workloads. A failure to fill it is remembered and reported by each of
// them.
struct Loaded {
    TempDir dir;
    std::unique_ptr<Table> table;
    std::string failed;
};

Loaded& loaded() {
    static Loaded* state = nullptr;
    if (state == nullptr) {
        driver();  // loaded first, so that it is unloaded after the table
        state = new Loaded;
        atTeardown([] {
            delete state;
            state = nullptr;
        });
        try {
            state->table = std::make_unique<Table>(state->dir.file("bench"), false);
            state->table->add(dataset().count(), 0, false);
        } catch (const std::exception& e) {
            state->failed = e.what();
            state->table.reset();
        }
    }
    if (!state->failed.empty()) throw Skip(state->failed);
    return *state;
}

void addRun(benchmark::State& state, size_t count, size_t batch, bool memo) {
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<TempDir>();
        auto table = std::make_unique<Table>(dir->file("bench"), memo);
        state.ResumeTiming();
        table->add(count, batch, memo);
        table->close();
        state.PauseTiming();
        table.reset();
        bytes = directoryBytes(dir->path());
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
    reportFileBytes(state, bytes, count);
}

// Reads every record after `position` (FILE_SETk or FILE_SETf) with
// FILE_NEXT until it answers 33.
template <class Position>
void scan(benchmark::State& state, bool keyOrder, Position position) {
    Table& table = *loaded().table;
    Declaration& decl = table.decl();
    for (auto _ : state) {
        ScanTally tally(keyOrder);
        position(decl);
        Table::expect(Vdl$ERRORCODE(), keyOrder ? "FILE_SETk" : "FILE_SETf");
        for (;;) {
            Vdl$FILE_NEXT(decl.file());
            const int32_t error = Vdl$ERRORCODE();
            if (error == VDL_E_END) break;
            Table::expect(error, "FILE_NEXT");
            tally.see(decl.record());
        }
        tally.expect(dataset().count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * dataset().count()));
}

}  // namespace

std::string ourDataFile() {
    try {
        return loaded().dir.file("bench.DAT");
    } catch (const std::exception&) {
        return {};
    }
}

void registerOurs() {
    const char* peer = "ours";
    addBenchmark("bulk_add", peer, benchmark::kMillisecond,
                 [](benchmark::State& state) { addRun(state, dataset().count(), 0, false); });
    addBenchmark("durable_add", peer, benchmark::kMillisecond, [](benchmark::State& state) {
        addRun(state, durableRecordCount(), std::max<size_t>(1, options().batch), false);
    });
    addBenchmark("call_floor", peer, benchmark::kNanosecond, [](benchmark::State& state) {
        // The cheapest call through the entry on the open table: the cost of
        // the entry path itself (locks, arguments, bookkeeping), which the
        // per-record workloads are measured against.
        Table& table = *loaded().table;
        const VdlResult expected = static_cast<VdlResult>(dataset().count());
        for (auto _ : state) {
            const VdlResult records = table.call(FILE_RECORDSf);
            if (records != expected) throw Skip("FILE_RECORDSf answered " + std::to_string(records));
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    });
    addBenchmark("keyed_get", peer, benchmark::kMicrosecond, [](benchmark::State& state) {
        Table& table = *loaded().table;
        Declaration& decl = table.decl();
        VdlKeyDecl* byId = decl.key(0);
        const Dataset& data = dataset();
        const auto& order = data.lookups();
        size_t next = 0;
        for (auto _ : state) {
            const size_t i = order[next++ % order.size()];
            std::memcpy(decl.record() + kIdOffset, data.record(i) + kIdOffset, 4);
            Table::expect(table.op(FILE_GETk, byId), "FILE_GETk");
            expectRecord(decl.record(), i);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    });
    addBenchmark("scan_key_order", peer, benchmark::kMillisecond, [](benchmark::State& state) {
        scan(state, true, [](Declaration& decl) { Vdl$FILE_SETk(decl.key(1)); });
    });
    addBenchmark("scan_file_order", peer, benchmark::kMillisecond, [](benchmark::State& state) {
        scan(state, false, [](Declaration& decl) { Vdl$FILE_SETf(decl.file()); });
    });
    addBenchmark("key_rebuild", peer, benchmark::kMillisecond, [](benchmark::State& state) {
        // Both keys rebuilt from the records, as the peers build both
        // indexes; afterwards (untimed) each key must hold every record.
        Table& table = *loaded().table;
        for (auto _ : state) Table::expect(table.op(FILE_BUILD), "FILE_BUILD");
        for (size_t k = 0; k < 2; ++k) {
            VdlSlot slots[8] = {reinterpret_cast<VdlSlot>(table.decl().key(k))};
            const VdlResult entries = Vdl$Call(table.decl().file(), FILE_RECORDSk, slots, 8);
            Table::expect(Vdl$ERRORCODE(), "FILE_RECORDSk");
            if (entries != dataset().count()) throw Skip("a rebuilt key holds " + std::to_string(entries) + " entries");
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * dataset().count()));
    });
    addBenchmark("memo_add", peer, benchmark::kMillisecond,
                 [](benchmark::State& state) { addRun(state, memoRecordCount(), 0, true); });
}

}  // namespace vdl::bench
