// The workloads against SQLite: one table (rowid, id, name, rest and, for the
// memo workload, a TEXT column), a unique index on id and an index on name,
// prepared statements, one transaction per batch, exclusive locking. The
// bulk cases run with the journal off and no syncing; the durable case with
// WAL and full sync.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "bench_data.h"
#include "bench_peers.h"
#include "bench_run.h"
#include "bench_temp_dir.h"

namespace vdl::bench {

namespace {

// Fixed when a Db is opened. Bulk keeps no rollback journal, so a transaction that fails halfway
// cannot be undone; Durable makes each COMMIT wait for the log to reach the disk.
enum class Mode { Bulk, Durable };

// Owns one connection and its insert statement, and reports failures by throwing Skip. Copying is
// deleted because two owners would release the same handles twice.
class Db {
public:
    Db(const std::string& path, Mode mode, bool memo) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) fail("open");
        // Our tables are opened denying others; exclusive locking is the
        // same promise here and spares a lock and a header check per query.
        exec("PRAGMA locking_mode=EXCLUSIVE");
        if (mode == Mode::Bulk) {
            exec("PRAGMA journal_mode=OFF");
            exec("PRAGMA synchronous=OFF");
        } else {
            exec("PRAGMA journal_mode=WAL");
            exec("PRAGMA synchronous=FULL");
        }
        exec(memo ? "CREATE TABLE rec(id INTEGER NOT NULL, name TEXT NOT NULL, rest BLOB NOT NULL, memo TEXT)"
                  : "CREATE TABLE rec(id INTEGER NOT NULL, name TEXT NOT NULL, rest BLOB NOT NULL)");
        createIndexes();
        // Prepared after the table exists, because SQLite resolves table and column names while
        // preparing. The number of parameters is settled here, so add() must be given the same
        // `memo` as the constructor.
        insert_ = prepare(memo ? "INSERT INTO rec(id, name, rest, memo) VALUES(?, ?, ?, ?)"
                               : "INSERT INTO rec(id, name, rest) VALUES(?, ?, ?)");
    }
    ~Db() {
        // Statements go before the connection: sqlite3_close refuses to close while one is
        // unfinalized. The same holds for statements handed out by prepare().
        sqlite3_finalize(insert_);
        sqlite3_close(db_);
    }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            // The message is copied into `text` first, because SQLite's buffer has to be freed
            // before the throw leaves the function.
            std::string text = std::string("sqlite: ") + sql + ": " + (message ? message : "?");
            sqlite3_free(message);
            throw Skip(text);
        }
    }
    // The caller owns the statement and must finalize it before this Db is destroyed.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail(sql);
        return s;
    }
    void createIndexes() {
        exec("CREATE UNIQUE INDEX rec_id ON rec(id)");
        exec("CREATE INDEX rec_name ON rec(name)");
    }
    void dropIndexes() {
        exec("DROP INDEX rec_id");
        exec("DROP INDEX rec_name");
    }
    // Adds records [0, count) in transactions of `batch`, with memos when
    // the table has the column.
    void add(size_t count, bool memo) {
        const Dataset& data = dataset();
        // A batch of 0 is raised to 1, or `start` would never advance. With 2500 records and a
        // batch of 1000 the loop commits records 0-999, 1000-1999 and 2000-2499.
        const size_t batch = std::max<size_t>(1, options().batch);
        for (size_t start = 0; start < count; start += batch) {
            exec("BEGIN");
            for (size_t i = start; i < std::min(count, start + batch); ++i) {
                sqlite3_bind_int(insert_, 1, data.id(i));
                std::string_view name = data.name(i), rest = data.rest(i);
                // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the bytes
                // must stay put until the step is done.
                sqlite3_bind_text(insert_, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
                sqlite3_bind_blob(insert_, 3, rest.data(), static_cast<int>(rest.size()), SQLITE_STATIC);
                if (memo) {
                    std::string_view m = data.memo(i);
                    sqlite3_bind_text(insert_, 4, m.data(), static_cast<int>(m.size()), SQLITE_STATIC);
                }
                if (sqlite3_step(insert_) != SQLITE_DONE) fail("insert");
                // A statement that has been stepped must be reset before it takes new bindings for
                // the next record.
                sqlite3_reset(insert_);
            }
            exec("COMMIT");
        }
    }
    // `db_` is null when SQLite could not even allocate a connection, and then there is no handle
    // to ask for a message.
    [[noreturn]] void fail(const std::string& what) {
        throw Skip("sqlite: " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "no database"));
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
};

// Rebuilds a record's 64 bytes from a row whose columns are id, name, rest.
void rowRecord(sqlite3_stmt* s, uint8_t* record) {
    const uint32_t id = static_cast<uint32_t>(sqlite3_column_int(s, 0));
    // The id is stored low byte first, whatever the machine's byte order: 258 becomes 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) record[kIdOffset + i] = static_cast<uint8_t>(id >> (8 * i));
    // One fill clears both name and rest, which relies on rest following name directly. Columns
    // shorter than their fields thus end in zeros, and the limits below keep longer ones from
    // running past them.
    std::memset(record + kNameOffset, 0, kNameSize + kRestSize);
    const int nameLength = std::min<int>(sqlite3_column_bytes(s, 1), kNameSize);
    std::memcpy(record + kNameOffset, sqlite3_column_text(s, 1), static_cast<size_t>(nameLength));
    const int restLength = std::min<int>(sqlite3_column_bytes(s, 2), kRestSize);
    // SQLite returns a null pointer for an empty blob, which must not reach memcpy.
    if (restLength > 0) std::memcpy(record + kRestOffset, sqlite3_column_blob(s, 2), static_cast<size_t>(restLength));
}

// A table filled once with the data set, shared by the read workloads.
struct Loaded {
    // Declared before `db` so that it is destroyed after it: the database is closed before its
    // directory is removed.
    TempDir dir;
    Db db{dir.file("bench.db"), Mode::Bulk, false};
    Loaded() { db.add(dataset().count(), false); }
};

// The first caller pays for the fill. Callers fetch it before their timing loop, so the load is
// not part of a result.
Loaded& loaded() { return runScoped<Loaded>(); }

void addRun(benchmark::State& state, Mode mode, bool memo, size_t count) {
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<TempDir>();
        auto db = std::make_unique<Db>(dir->file("bench.db"), mode, memo);
        state.ResumeTiming();
        db->add(count, memo);
        // Closing is timed along with the adds, so work SQLite leaves until close counts too. It
        // also has to come before the directory is measured and removed.
        db.reset();
        state.PauseTiming();
        // Overwritten on each iteration, so the reported size is that of the last store.
        bytes = directoryBytes(dir->path());
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
    reportFileBytes(state, bytes, count);
}

// Each iteration reads the whole table through one prepared statement, and ScanTally checks the
// count and, if asked, the order.
void scan(benchmark::State& state, const char* sql, bool keyOrder) {
    Db& db = loaded().db;
    sqlite3_stmt* s = db.prepare(sql);
    // Finalizes the statement on every way out, including the Skip that fail() or expect() may
    // throw.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(s, sqlite3_finalize);
    uint8_t record[kRecordSize];
    for (auto _ : state) {
        ScanTally tally(keyOrder);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            rowRecord(s, record);
            tally.see(record);
        }
        // The loop stops on any code but SQLITE_ROW, so an error has to be told apart from the end
        // of the rows.
        if (rc != SQLITE_DONE) db.fail("scan");
        // Rewinds the statement so that the next iteration starts at the first row again.
        sqlite3_reset(s);
        tally.expect(dataset().count());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * dataset().count()));
}

}  // namespace

void registerSqlite() {
    const char* peer = "sqlite";
    addBenchmark("bulk_add", peer, benchmark::kMillisecond,
                 [](benchmark::State& state) { addRun(state, Mode::Bulk, false, dataset().count()); });
    addBenchmark("durable_add", peer, benchmark::kMillisecond,
                 [](benchmark::State& state) { addRun(state, Mode::Durable, false, durableRecordCount()); });
    addBenchmark("keyed_get", peer, benchmark::kMicrosecond, [](benchmark::State& state) {
        Db& db = loaded().db;
        sqlite3_stmt* s = db.prepare("SELECT id, name, rest FROM rec WHERE id = ?");
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(s, sqlite3_finalize);
        const Dataset& data = dataset();
        const auto& order = data.lookups();
        size_t next = 0;
        uint8_t record[kRecordSize];
        for (auto _ : state) {
            // `next` runs on across iterations and wraps around, so the lookup list may be shorter
            // than the number of iterations.
            const size_t i = order[next++ % order.size()];
            sqlite3_bind_int(s, 1, data.id(i));
            if (sqlite3_step(s) != SQLITE_ROW) db.fail("get by id");
            // The row is copied out before the reset, after which its column values are no longer
            // available; the check then works on the copy.
            rowRecord(s, record);
            sqlite3_reset(s);
            expectRecord(record, i);
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    });
    addBenchmark("scan_key_order", peer, benchmark::kMillisecond, [](benchmark::State& state) {
        // INDEXED BY makes preparing fail if the index cannot be used, so the workload cannot
        // quietly turn into a table scan and sort.
        scan(state, "SELECT id, name, rest FROM rec INDEXED BY rec_name ORDER BY name", true);
    });
    addBenchmark("scan_file_order", peer, benchmark::kMillisecond, [](benchmark::State& state) {
        scan(state, "SELECT id, name, rest FROM rec ORDER BY rowid", false);
    });
    // Works on the table the read workloads share. Each iteration drops the indexes untimed and
    // builds them again, so the table has both when the loop ends.
    addBenchmark("key_rebuild", peer, benchmark::kMillisecond, [](benchmark::State& state) {
        Db& db = loaded().db;
        for (auto _ : state) {
            state.PauseTiming();
            db.dropIndexes();
            state.ResumeTiming();
            db.createIndexes();
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * dataset().count()));
    });
    addBenchmark("memo_add", peer, benchmark::kMillisecond,
                 [](benchmark::State& state) { addRun(state, Mode::Bulk, true, memoRecordCount()); });
}

}  // namespace vdl::bench
