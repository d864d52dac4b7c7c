// The workloads against LMDB: a main database of records by row number and
// two secondary databases for the keys (unique id -> row, name -> rows as
// sorted duplicates). The bulk cases open the environment with MDB_NOSYNC;
// the durable case syncs every commit. One write transaction per batch.
#include <lmdb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_data.h"
#include "bench_peers.h"
#include "bench_run.h"
#include "bench_temp_dir.h"

namespace vdl::bench {

namespace {

enum class Mode { Bulk, Durable };

// Turns any LMDB error into a Skip that names the failed step. Scans test for MDB_NOTFOUND before
// they call this, since there it only marks the end.
void check(int rc, const char* what) {
    if (rc != MDB_SUCCESS) throw Skip(std::string("lmdb: ") + what + ": " + mdb_strerror(rc));
}

// MDB_val has no const form, hence the cast; mdb_put and mdb_get do not write through the keys and
// values passed in here. The result points at the caller's memory, which must outlive the call.
MDB_val val(const void* p, size_t n) { return MDB_val{n, const_cast<void*>(p)}; }

// Owns one transaction. Leaving the scope without commit(), for example when a check throws,
// aborts it and discards its writes.
class Txn {
public:
    Txn(MDB_env* env, bool readOnly) { check(mdb_txn_begin(env, nullptr, readOnly ? MDB_RDONLY : 0, &txn_), "begin"); }
    ~Txn() {
        if (txn_ != nullptr) mdb_txn_abort(txn_);
    }
    Txn(const Txn&) = delete;
    Txn& operator=(const Txn&) = delete;
    MDB_txn* get() { return txn_; }
    void commit() {
        // The handle is given up first because mdb_txn_commit frees the transaction even when it
        // fails; the destructor would otherwise abort freed memory.
        MDB_txn* t = std::exchange(txn_, nullptr);
        check(mdb_txn_commit(t), "commit");
    }

private:
    MDB_txn* txn_ = nullptr;
};

// Owns the environment and the handles of its three databases. Transactions and cursors on it must
// end before it is destroyed, as closing the environment invalidates them.
class Store {
public:
    Store(const std::string& dir, Mode mode) {
        check(mdb_env_create(&env_), "env");
        // Named databases need this limit, and it has to be set before the environment is opened.
        check(mdb_env_set_maxdbs(env_, 4), "maxdbs");
        // The upper limit for the data, not its starting size: 64 GiB with 64-bit sizes, 1 GiB
        // where a 32-bit address space could not hold that.
        const size_t mapSize = sizeof(size_t) >= 8 ? size_t{64} << 30 : size_t{1} << 30;
        check(mdb_env_set_mapsize(env_, mapSize), "mapsize");
        check(mdb_env_open(env_, dir.c_str(), mode == Mode::Bulk ? MDB_NOSYNC : 0, 0644), "open");
        // Creating databases takes a write transaction, and the handles become usable by later
        // transactions only once it commits.
        Txn txn(env_, false);
        // MDB_INTEGERKEY compares keys as native unsigned integers, so each key must be passed as
        // an `unsigned` of the same size, not as record bytes of another width.
        check(mdb_dbi_open(txn.get(), "main", MDB_CREATE | MDB_INTEGERKEY, &main_), "main");
        check(mdb_dbi_open(txn.get(), "by_id", MDB_CREATE | MDB_INTEGERKEY, &byId_), "by_id");
        // One name holds several rows. The two DUP flags after MDB_DUPSORT say the rows have one
        // fixed size and sort as integers, so row 2 comes before row 10.
        check(mdb_dbi_open(txn.get(), "by_name", MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP, &byName_),
              "by_name");
        txn.commit();
    }
    ~Store() { mdb_env_close(env_); }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    MDB_env* env() { return env_; }
    MDB_dbi main() const { return main_; }
    MDB_dbi byId() const { return byId_; }
    MDB_dbi byName() const { return byName_; }

    // Adds records [0, count) as rows 1..count, with a memo after the
    // record bytes when asked, in transactions of `batch`.
    void add(size_t count, bool memo) {
        const Dataset& data = dataset();
        // At least 1, as a step of 0 would never advance. With 2500 records and a batch of 1000
        // the commits fall after 1000, 2000 and 2500.
        const size_t batch = std::max<size_t>(1, options().batch);
        std::vector<uint8_t> value(kRecordSize + (memo ? kMemoSize : 0));
        for (size_t start = 0; start < count; start += batch) {
            Txn txn(env_, false);
            for (size_t i = start; i < std::min(count, start + batch); ++i) {
                const unsigned row = static_cast<unsigned>(i + 1);
                const unsigned id = static_cast<unsigned>(data.id(i));
                std::memcpy(value.data(), data.record(i), kRecordSize);
                if (memo) std::memcpy(value.data() + kRecordSize, data.memo(i).data(), kMemoSize);
                MDB_val rowKey = val(&row, sizeof row), idKey = val(&id, sizeof id);
                MDB_val recordValue = val(value.data(), value.size()), rowValue = val(&row, sizeof row);
                // Rows only rise, so LMDB can append without searching for the place. It refuses a
                // key that is not above the last one, so this method needs an empty main database.
                check(mdb_put(txn.get(), main_, &rowKey, &recordValue, MDB_APPEND), "put main");
                // IDs arrive shuffled and need an ordinary insert. MDB_NOOVERWRITE makes a
                // repeated ID an error instead of silently replacing the earlier row.
                check(mdb_put(txn.get(), byId_, &idKey, &rowValue, MDB_NOOVERWRITE), "put by_id");
                MDB_val nameKey = val(data.name(i).data(), kNameSize);
                check(mdb_put(txn.get(), byName_, &nameKey, &rowValue, 0), "put by_name");
            }
            txn.commit();
        }
    }

private:
    MDB_env* env_ = nullptr;
    MDB_dbi main_ = 0, byId_ = 0, byName_ = 0;
};

// Member order matters: the store needs the path of `dir`, and being declared later it is closed
// before the directory object goes.
struct Loaded {
    TempDir dir;
    Store store{dir.path(), Mode::Bulk};
    Loaded() { store.add(dataset().count(), false); }
};

Loaded& loaded() { return runScoped<Loaded>(); }

class Cursor {
public:
    Cursor(MDB_txn* txn, MDB_dbi dbi) { check(mdb_cursor_open(txn, dbi, &cursor_), "cursor"); }
    ~Cursor() { mdb_cursor_close(cursor_); }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    MDB_cursor* get() { return cursor_; }

private:
    MDB_cursor* cursor_ = nullptr;
};

// Each iteration fills a new environment in its own directory. Creating it, measuring it and
// disposing of the directory are untimed, while closing the environment is timed. The size
// reported is that of the last iteration.
void addRun(benchmark::State& state, Mode mode, bool memo, size_t count) {
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<TempDir>();
        auto store = std::make_unique<Store>(dir->path(), mode);
        state.ResumeTiming();
        store->add(count, memo);
        store.reset();
        state.PauseTiming();
        bytes = directoryBytes(dir->path());
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
    reportFileBytes(state, bytes, count);
}

// The record of `row` from the main database.
const uint8_t* recordOf(MDB_txn* txn, MDB_dbi main, MDB_val row) {
    // The row stored in a secondary has the same form as a main key, so it is passed on unchanged.
    // The result points into LMDB's map and is valid only while the transaction lives and has not
    // written.
    MDB_val value;
    check(mdb_get(txn, main, &row, &value), "get main");
    return static_cast<const uint8_t*>(value.mv_data);
}

// The secondaries are emptied, then refilled from a scan of the main
// database: entries are collected, sorted and appended in order.
void rebuild(Store& store) {
    struct NameEntry {
        char name[kNameSize];
        unsigned row;
    };
    std::vector<std::pair<unsigned, unsigned>> ids;
    std::vector<NameEntry> names;
    Txn txn(store.env(), false);
    {
        // The inner block closes the cursor before the commit. A write transaction frees its open
        // cursors when it ends, so closing this one later would free it twice.
        Cursor cursor(txn.get(), store.main());
        MDB_val key, value;
        int rc = mdb_cursor_get(cursor.get(), &key, &value, MDB_FIRST);
        for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(cursor.get(), &key, &value, MDB_NEXT)) {
            unsigned row;
            // Copied out because LMDB does not promise alignment for the data it returns.
            std::memcpy(&row, key.mv_data, sizeof row);
            const auto* r = static_cast<const uint8_t*>(value.mv_data);
            unsigned id;
            std::memcpy(&id, r + kIdOffset, sizeof id);
            ids.emplace_back(id, row);
            NameEntry e;
            std::memcpy(e.name, r + kNameOffset, kNameSize);
            e.row = row;
            names.push_back(e);
        }
        if (rc != MDB_NOTFOUND) check(rc, "scan main");
    }
    std::sort(ids.begin(), ids.end());
    // The same order by_name keeps, name bytes first and then row number, because MDB_APPENDDUP
    // rejects entries that arrive out of order. Rows 12 and 7 of one name go in as 7, 12.
    std::sort(names.begin(), names.end(), [](const NameEntry& a, const NameEntry& b) {
        const int c = std::memcmp(a.name, b.name, kNameSize);
        return c != 0 ? c < 0 : a.row < b.row;
    });
    // Appending works only if by_id starts empty, so dropSecondaries must have committed before.
    for (auto& [id, row] : ids) {
        MDB_val k = val(&id, sizeof id), v = val(&row, sizeof row);
        check(mdb_put(txn.get(), store.byId(), &k, &v, MDB_APPEND), "append by_id");
    }
    for (NameEntry& e : names) {
        MDB_val k = val(e.name, kNameSize), v = val(&e.row, sizeof e.row);
        check(mdb_put(txn.get(), store.byName(), &k, &v, MDB_APPENDDUP), "append by_name");
    }
    txn.commit();
}

void dropSecondaries(Store& store) {
    Txn txn(store.env(), false);
    // The 0 empties the database but keeps it and its handle; 1 would delete it and close the
    // handle that the store still holds.
    check(mdb_drop(txn.get(), store.byId(), 0), "drop by_id");
    check(mdb_drop(txn.get(), store.byName(), 0), "drop by_name");
    txn.commit();
}

}  // namespace

void registerLmdb() {
    const char* peer = "lmdb";
    addBenchmark("bulk_add", peer, benchmark::kMillisecond,
                 [](benchmark::State& state) { addRun(state, Mode::Bulk, false, dataset().count()); });
    addBenchmark("durable_add", peer, benchmark::kMillisecond,
                 [](benchmark::State& state) { addRun(state, Mode::Durable, false, durableRecordCount()); });
    addBenchmark("keyed_get", peer, benchmark::kMicrosecond, [](benchmark::State& state) {
        Store& store = loaded().store;
        const Dataset& data = dataset();
        const auto& order = data.lookups();
        size_t next = 0;
        // One read transaction serves all iterations, so the cost of beginning it is not part of
        // each get.
        Txn txn(store.env(), true);
        for (auto _ : state) {
            const size_t i = order[next++ % order.size()];
            const unsigned id = static_cast<unsigned>(data.id(i));
            MDB_val key = val(&id, sizeof id), row;
            // Two lookups per get: ID to row here, then row to record in recordOf.
            check(mdb_get(txn.get(), store.byId(), &key, &row), "get by_id");
            expectRecord(recordOf(txn.get(), store.main(), row), i);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    });
    addBenchmark("scan_key_order", peer, benchmark::kMillisecond, [](benchmark::State& state) {
        Store& store = loaded().store;
        Txn txn(store.env(), true);
        for (auto _ : state) {
            ScanTally tally(true);
            Cursor cursor(txn.get(), store.byName());
            MDB_val key, row;
            int rc = mdb_cursor_get(cursor.get(), &key, &row, MDB_FIRST);
            // MDB_NEXT visits every duplicate of a name before the next name, so each record is
            // seen once. by_name holds only rows, so each step adds a lookup in the main database.
            for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(cursor.get(), &key, &row, MDB_NEXT))
                tally.see(recordOf(txn.get(), store.main(), row));
            if (rc != MDB_NOTFOUND) check(rc, "scan by_name");
            tally.expect(dataset().count());
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * dataset().count()));
    });
    addBenchmark("scan_file_order", peer, benchmark::kMillisecond, [](benchmark::State& state) {
        Store& store = loaded().store;
        Txn txn(store.env(), true);
        for (auto _ : state) {
            ScanTally tally(false);
            Cursor cursor(txn.get(), store.main());
            MDB_val key, value;
            int rc = mdb_cursor_get(cursor.get(), &key, &value, MDB_FIRST);
            // Row order is the order of adding, and the record is read in place without a second
            // lookup.
            for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(cursor.get(), &key, &value, MDB_NEXT))
                tally.see(static_cast<const uint8_t*>(value.mv_data));
            if (rc != MDB_NOTFOUND) check(rc, "scan main");
            tally.expect(dataset().count());
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * dataset().count()));
    });
    addBenchmark("key_rebuild", peer, benchmark::kMillisecond, [](benchmark::State& state) {
        Store& store = loaded().store;
        for (auto _ : state) {
            state.PauseTiming();
            // Emptying is untimed; the timed part is the scan, the sorts, the appends and the
            // commit, which leave both secondaries full again.
            dropSecondaries(store);
            state.ResumeTiming();
            rebuild(store);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * dataset().count()));
    });
    addBenchmark("memo_add", peer, benchmark::kMillisecond,
                 [](benchmark::State& state) { addRun(state, Mode::Bulk, true, memoRecordCount()); });
}

}  // namespace vdl::bench
