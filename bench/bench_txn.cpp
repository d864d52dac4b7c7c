// txn_add: transactions of 1, 10 and 100 adds of a 64-byte record with two
// keys, each committed durably, against our driver, SQLite and LMDB. Every
// benchmark iteration commits 20, 2 or 1 transactions (about 20 records)
// into a store made fresh (untimed) for the benchmark. Besides the rate it reports the disk
// syncs per committed transaction, counted for every store alike by the
// executable's own sync functions (bench_sync_count.cpp).
//
//   ours            FILE_LOGOUT, FILE_ADD x n, FILE_COMMIT; the table open
//                   for reading and writing with others denied, in flush
//                   mode; the journal in the run's directory. The journal
//                   flushes its log once per operation (the default).
//   ours_shared     the same with the table opened shared (others may
//                   read and write): the writes of each operation go out at
//                   its end, after one log flush.
//   ours_each_write the same (not shared) with VDL_JOURNAL_FLUSH=write: a
//                   log flush before every logged write.
//   sqlite          WAL, synchronous=FULL, exclusive locking, BEGIN ...
//                   COMMIT around the inserts, a unique index on id and an
//                   index on name.
//   lmdb            a synced commit per transaction, the record and its two
//                   key entries put in it.
#include <lmdb.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "bench_data.h"
#include "bench_peers.h"
#include "bench_run.h"
#include "bench_sync_count.h"
#include "bench_temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"
#include "vdl/runtime.h"

namespace vdl::bench {

namespace {

constexpr size_t kRecordsPerIteration = 20;
constexpr intptr_t kExclusiveReadWrite = 0x12;
constexpr intptr_t kSharedReadWrite = 0x42;
const size_t kSizes[] = {1, 10, 100};

// The record for the n-th add of a run: the data set's bytes with an id of
// its own, so that ids stay unique however many records a run adds.
const uint8_t* recordFor(uint64_t n, uint8_t* out) {
    const Dataset& data = dataset();
    std::memcpy(out, data.record(static_cast<size_t>(n % data.count())), kRecordSize);
    const uint32_t id = static_cast<uint32_t>(n + 1);
    for (int i = 0; i < 4; ++i) out[kIdOffset + i] = static_cast<uint8_t>(id >> (8 * i));
    return out;
}

// Runs the benchmark: `commit(size)` adds `size` records in one durable
// transaction.
template <class Store>
void txnRun(benchmark::State& state, size_t size) {
    auto dir = std::make_unique<TempDir>();
    auto store = std::make_unique<Store>(*dir);
    const uint64_t syncsBefore = syncCount();
    const size_t perIteration = std::max<size_t>(1, kRecordsPerIteration / size);
    uint64_t transactions = 0;
    for (auto _ : state) {
        for (size_t t = 0; t < perIteration; ++t) store->commit(size);
        transactions += perIteration;
    }
    const uint64_t syncs = syncCount() - syncsBefore;
    state.SetItemsProcessed(static_cast<int64_t>(transactions * size));
    state.counters["txns"] = benchmark::Counter(static_cast<double>(transactions), benchmark::Counter::kIsRate);
    state.counters["syncs_per_txn"] = static_cast<double>(syncs) / static_cast<double>(transactions);
}

// ---- ours ----

FileDecl declaration(const std::string& name) {
    FileDecl file;
    file.name = name;
    file.attributes = VDL_FO_CREATE;
    file.fields = {
        {"TXN:ID", FieldType::Long, 4},      {"TXN:NAME", FieldType::String, kNameSize},
        {"TXN:AMOUNT", FieldType::Real, 8},  {"TXN:CODE", FieldType::Long, 4},
        {"TXN:NOTE", FieldType::String, 28},
    };
    file.keys = {
        {"TXNKEY1", "TXN:BYID", 0, {1}},
        {"TXNKEY2", "TXN:BYNAME", VDL_KEY_DUPLICATES, {2}},
    };
    return file;
}

class Ours {
public:
    explicit Ours(const TempDir& dir, intptr_t mode = kExclusiveReadWrite) : decl_(declaration(dir.file("txn"))) {
        driver().bind(decl_);
        const std::string ini = dir.file("journal.ini");
        std::ofstream(ini) << "[VWV21]\nVDLTMP=" << dir.path() << "\n";
        Vdl$SetProfilePath(ini.c_str());
        expect(op(FILE_CREATE), "FILE_CREATE");
        expect(op(FILE_OPEN, mode), "FILE_OPEN");
    }
    ~Ours() {
        op(FILE_CLOSE);
        Vdl$SetProfilePath(nullptr);
    }
    void commit(size_t size) {
        expect(op(FILE_LOGOUT), "FILE_LOGOUT");
        for (size_t i = 0; i < size; ++i) {
            recordFor(next_++, decl_.record());
            expect(op(FILE_ADD), "FILE_ADD");
        }
        expect(op(FILE_COMMIT), "FILE_COMMIT");
    }

private:
    int32_t op(uint32_t code, intptr_t number = 0) {
        VdlSlot slots[8] = {static_cast<VdlSlot>(number)};
        Vdl$Call(decl_.file(), code, slots, 8);
        return Vdl$ERRORCODE();
    }
    static void expect(int32_t error, const char* what) {
        if (error != 0) throw Skip(std::string(what) + " failed with error " + std::to_string(error));
    }
    Declaration decl_;
    uint64_t next_ = 0;
};

class OursShared : public Ours {
public:
    explicit OursShared(const TempDir& dir) : Ours(dir, kSharedReadWrite) {}
};

// The literal flush policy, chosen through the environment for the run of
// one benchmark.
class OursEachWrite : public Ours {
public:
    explicit OursEachWrite(const TempDir& dir) : Ours((::setenv("VDL_JOURNAL_FLUSH", "write", 1), dir)) {}
    ~OursEachWrite() { ::unsetenv("VDL_JOURNAL_FLUSH"); }
};

// ---- SQLite ----

class Sqlite {
public:
    explicit Sqlite(const TempDir& dir) {
        if (sqlite3_open(dir.file("txn.db").c_str(), &db_) != SQLITE_OK) fail("open");
        exec("PRAGMA locking_mode=EXCLUSIVE");
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=FULL");
        exec("CREATE TABLE rec(id INTEGER NOT NULL, name TEXT NOT NULL, rest BLOB NOT NULL)");
        exec("CREATE UNIQUE INDEX rec_id ON rec(id)");
        exec("CREATE INDEX rec_name ON rec(name)");
        if (sqlite3_prepare_v2(db_, "INSERT INTO rec(id, name, rest) VALUES(?, ?, ?)", -1, &insert_, nullptr) !=
            SQLITE_OK)
            fail("prepare");
    }
    ~Sqlite() {
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    void commit(size_t size) {
        exec("BEGIN");
        uint8_t record[kRecordSize];
        for (size_t i = 0; i < size; ++i) {
            recordFor(next_++, record);
            uint32_t id = 0;
            for (int b = 0; b < 4; ++b) id |= static_cast<uint32_t>(record[kIdOffset + b]) << (8 * b);
            sqlite3_bind_int64(insert_, 1, id);
            sqlite3_bind_text(insert_, 2, reinterpret_cast<const char*>(record + kNameOffset), kNameSize,
                              SQLITE_STATIC);
            sqlite3_bind_blob(insert_, 3, record + kRestOffset, kRestSize, SQLITE_STATIC);
            if (sqlite3_step(insert_) != SQLITE_DONE) fail("insert");
            sqlite3_reset(insert_);
        }
        exec("COMMIT");
    }

private:
    void exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = std::string("sqlite: ") + sql + ": " + (message ? message : "?");
            sqlite3_free(message);
            throw Skip(text);
        }
    }
    [[noreturn]] void fail(const char* what) {
        throw Skip(std::string("sqlite: ") + what + ": " + sqlite3_errmsg(db_));
    }
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    uint64_t next_ = 0;
};

// ---- LMDB ----

void check(int rc, const char* what) {
    if (rc != MDB_SUCCESS) throw Skip(std::string("lmdb: ") + what + ": " + mdb_strerror(rc));
}

MDB_val val(const void* p, size_t n) { return MDB_val{n, const_cast<void*>(p)}; }

class Lmdb {
public:
    explicit Lmdb(const TempDir& dir) {
        check(mdb_env_create(&env_), "env");
        check(mdb_env_set_maxdbs(env_, 4), "maxdbs");
        check(mdb_env_set_mapsize(env_, size_t{1} << 30), "mapsize");
        check(mdb_env_open(env_, dir.path().c_str(), 0, 0644), "open");  // synced commits
        MDB_txn* txn = nullptr;
        check(mdb_txn_begin(env_, nullptr, 0, &txn), "begin");
        check(mdb_dbi_open(txn, "main", MDB_CREATE | MDB_INTEGERKEY, &main_), "main");
        check(mdb_dbi_open(txn, "by_id", MDB_CREATE | MDB_INTEGERKEY, &byId_), "by_id");
        check(mdb_dbi_open(txn, "by_name", MDB_CREATE | MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP, &byName_),
              "by_name");
        check(mdb_txn_commit(txn), "commit");
    }
    ~Lmdb() { mdb_env_close(env_); }
    void commit(size_t size) {
        MDB_txn* txn = nullptr;
        check(mdb_txn_begin(env_, nullptr, 0, &txn), "begin");
        uint8_t record[kRecordSize];
        for (size_t i = 0; i < size; ++i) {
            recordFor(next_, record);
            const unsigned row = static_cast<unsigned>(++next_);
            MDB_val rowKey = val(&row, sizeof row), recordValue = val(record, kRecordSize),
                    rowValue = val(&row, sizeof row);
            MDB_val idKey = val(record + kIdOffset, 4), nameKey = val(record + kNameOffset, kNameSize);
            int rc = mdb_put(txn, main_, &rowKey, &recordValue, MDB_APPEND);
            if (rc == MDB_SUCCESS) rc = mdb_put(txn, byId_, &idKey, &rowValue, MDB_NOOVERWRITE);
            if (rc == MDB_SUCCESS) rc = mdb_put(txn, byName_, &nameKey, &rowValue, 0);
            if (rc != MDB_SUCCESS) {
                mdb_txn_abort(txn);
                check(rc, "put");
            }
        }
        check(mdb_txn_commit(txn), "commit");
    }

private:
    MDB_env* env_ = nullptr;
    MDB_dbi main_ = 0, byId_ = 0, byName_ = 0;
    uint64_t next_ = 0;
};

}  // namespace

void registerTxn() {
    for (size_t size : kSizes) {
        const std::string workload = "txn_add_" + std::to_string(size);
        addBenchmark(workload, "ours", benchmark::kMillisecond, [size](benchmark::State& s) { txnRun<Ours>(s, size); });
        addBenchmark(workload, "ours_shared", benchmark::kMillisecond,
                     [size](benchmark::State& s) { txnRun<OursShared>(s, size); });
        addBenchmark(workload, "ours_each_write", benchmark::kMillisecond,
                     [size](benchmark::State& s) { txnRun<OursEachWrite>(s, size); });
        addBenchmark(workload, "sqlite", benchmark::kMillisecond,
                     [size](benchmark::State& s) { txnRun<Sqlite>(s, size); });
        addBenchmark(workload, "lmdb", benchmark::kMillisecond, [size](benchmark::State& s) { txnRun<Lmdb>(s, size); });
    }
}

}  // namespace vdl::bench
