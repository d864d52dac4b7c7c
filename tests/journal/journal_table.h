// A table for the transaction tests: a unique number, a name with
// duplicates (two keys) and a memo. It is reached through the entry of the
// driver linked into the test, so that the test's platform seams (faults,
// held writes, the power-loss recorder, the sync counter) reach the driver.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "vdl/program.h"

namespace vdl::test {

struct Row {
    int32_t id = 0;
    std::string name;
    int32_t amount = 0;
    std::string memo;
    friend bool operator==(const Row&, const Row&) = default;
};
using Rows = std::map<int32_t, Row>;  // by id

std::string describe(const Rows& rows);

// Opened for reading and writing, others denied writing and reading.
constexpr uint32_t kExclusive = 0x12;
constexpr uint32_t kShared = 0x42;

class JTable {
public:
    // `path` without extension: the files are path.DAT, .K01, .K02, .MEM.
    explicit JTable(const std::string& path, const std::string& driverString = "");
    ~JTable();
    JTable(const JTable&) = delete;
    JTable& operator=(const JTable&) = delete;

    int32_t call(uint32_t code, std::initializer_list<intptr_t> numbers = {}, VdlKeyDecl* key = nullptr);
    int32_t create() { return call(FILE_CREATE); }
    int32_t open(uint32_t mode = kExclusive) { return call(FILE_OPEN, {static_cast<intptr_t>(mode)}); }
    int32_t close() { return call(FILE_CLOSE); }
    int32_t logout() { return call(FILE_LOGOUT); }
    int32_t commit() { return call(FILE_COMMIT); }
    int32_t rollback() { return call(FILE_ROLLBACK); }
    // Asks for crash recovery at the next open (RECOVER=1).
    int32_t recoverOnOpen();

    int32_t add(const Row& row);
    // The record with `id` made current through the first key.
    int32_t find(int32_t id);
    int32_t change(int32_t id, const Row& row);
    int32_t remove(int32_t id);
    // Every live record, read in file order; and the ids in the order of
    // each key (the name key orders by name, then record number).
    Rows rows();
    std::vector<int32_t> idsInKeyOrder(size_t key);

    Declaration& decl() { return decl_; }
    Drv_FCB* block() { return decl_.file()->block; }
    const std::string& path() const { return path_; }

private:
    void put(const Row& row);
    Row current() const;

    std::string path_;
    Declaration decl_;
};

// Reads the files of a closed table with the format's own code and lists
// what is wrong: the header against the file's size, the deleted chain,
// each key tree against the live records, each memo chain and the free
// list (no block in two chains, and none lost unless `lostBlocksAllowed`).
std::vector<std::string> checkFiles(const std::string& path, bool lostBlocksAllowed = false);

// The profile (written into `dir`) names `dir`/journal, made here, as the
// journal's directory: apart from the tables, so that syncing one
// directory does not stand in for syncing the other. Answers that
// directory.
std::string useJournalDirectory(const std::string& dir);
// The journal's name for this executable in that directory.
std::string journalName(const std::string& dir);

// A deterministic stream of transactions over several tables and their
// models: transaction `number` of a seed is the same whatever process runs
// it, given the same models, so a parent can tell what a killed child must
// have left. One in eight transactions rolls back by design.
class Workload {
public:
    explicit Workload(uint64_t seed) : seed_(seed) {}
    struct Outcome {
        int32_t error = 0;       // first operation that failed, 0 when none did
        bool committed = false;  // the commit answered 0
        bool rolledBack = false;
    };
    // Runs transaction `number` on the tables (all of them join it); the
    // models follow when it commits. `beforeCommit` runs just before the
    // commit (a child reports there that the outcome is in doubt).
    Outcome run(uint32_t number, const std::vector<JTable*>& tables, std::vector<Rows>& models,
                void (*beforeCommit)(uint32_t number) = nullptr);
    // What a committed transaction `number` does to the models.
    void apply(uint32_t number, std::vector<Rows>& models) const;
    bool rollsBack(uint32_t number) const;

private:
    struct Op {
        size_t table;
        char kind;  // 'a' add, 'c' change, 'd' delete
        Row row;
    };
    std::vector<Op> plan(uint32_t number, const std::vector<Rows>& models) const;
    uint64_t seed_;
};

}  // namespace vdl::test
