/*
 * Drives a small database table through the driver's entry point, checks the files a closed table
 * leaves, and generates repeatable transactions over several such tables. Table operations go
 * through JTable::call, which answers the runtime's error code, while record values travel in the
 * declaration's field buffers. The checker reads the files directly and gathers the live record
 * numbers from the data file first, because the memo and key checks need them. Workload derives
 * its operations from a seed, a transaction number and the models, so the models must match the
 * tables before each run.
 */
#include "journal_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "common/le.h"
#include "datafile/data_header.h"
#include "datafile/record_prefix.h"
#include "driver/entry.h"
#include "keys/btree_check.h"
#include "keys/btree_store.h"
#include "memo/chain_walker.h"
#include "memo/memo_block.h"
#include "memo/memo_header.h"
#include "platform/platform.h"
#include "vdl/error.h"

namespace vdl::test {

namespace {

constexpr uint32_t kMemoSize = 2000;

// These tests crash processes themselves (a killed process leaves the
// system's cache to the disk; a power cut is simulated by the platform's
// model of what is durable), so no real disk sync is needed: the calls are
// made, counted and modelled, but the system is not asked.
// VDL_JOURNAL_REAL_SYNCS=1 asks it.
struct NoRealSyncs {
    // Runs during static initialisation, before any test. Unset, empty or starting with '0' means
    // the syncs are skipped.
    NoRealSyncs() {
        const char* real = std::getenv("VDL_JOURNAL_REAL_SYNCS");
        platform::fault::skipSyncs(real == nullptr || real[0] == '\0' || real[0] == '0');
    }
} noRealSyncs;

FileDecl journalDecl(const std::string& path, const std::string& driverString) {
    FileDecl d;
    d.name = path;
    d.attributes = VDL_FO_CREATE;
    d.driverString = driverString;
    d.fields = {
        {"JRN:ID", FieldType::Long, 4},
        {"JRN:NAME", FieldType::String, 20},
        {"JRN:AMOUNT", FieldType::Long, 4},
    };
    // The component lists count fields from 1: {1} is JRN:ID, {2} is JRN:NAME. Callers pick a key
    // from 0, so key(0) is the one by id.
    d.keys = {
        {"JRNKEY1", "JRN:BYID", 0, {1}},
        {"JRNKEY2", "JRN:BYNAME", VDL_KEY_DUPLICATES, {2}},
    };
    d.memos = {{"JRN:NOTES", "JRN:NOTES", kMemoSize, 0}};
    return d;
}

// A file that cannot be opened gives an empty vector, which checkFiles then reports as shorter
// than a header.
std::vector<uint8_t> readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Shows a memo by its length only, as in "2:CHANGED/20/700 ". Equal descriptions therefore don't
// prove equal memo text; comparing the Rows does.
std::string describe(const Rows& rows) {
    std::ostringstream out;
    for (const auto& [id, r] : rows) out << id << ":" << r.name << "/" << r.amount << "/" << r.memo.size() << " ";
    return out.str();
}

JTable::JTable(const std::string& path, const std::string& driverString)
    : path_(path), decl_(journalDecl(path, driverString)) {}

JTable::~JTable() { call(FILE_DESTROY); }

// The key, when given, takes the first slot and the numbers follow it. Together they must fit in
// the eight slots; unused ones stay zero.
int32_t JTable::call(uint32_t code, std::initializer_list<intptr_t> numbers, VdlKeyDecl* key) {
    VdlSlot slots[8] = {};
    size_t i = 0;
    if (key != nullptr) slots[i++] = reinterpret_cast<VdlSlot>(key);
    for (intptr_t n : numbers) slots[i++] = static_cast<VdlSlot>(n);
    // Without this, an error left by an earlier call could be answered as this one's.
    Vdl$clearerror();
    driver::entry(code, decl_.file(), slots);
    return Vdl$ERRORCODE();
}

int32_t JTable::recoverOnOpen() {
    Vdl$PushCString("RECOVER=1");
    return call(FILE_SEND);
}

// Fills the buffers only; the add or put that follows is what hands them to the driver.
void JTable::put(const Row& row) {
    decl_.setInt("JRN:ID", row.id);
    decl_.setString("JRN:NAME", row.name);
    decl_.setInt("JRN:AMOUNT", row.amount);
    decl_.setMemo(0, row.memo);
}

Row JTable::current() const {
    return Row{static_cast<int32_t>(decl_.getInt("JRN:ID")), decl_.getString("JRN:NAME"),
               static_cast<int32_t>(decl_.getInt("JRN:AMOUNT")), decl_.memo(0)};
}

int32_t JTable::add(const Row& row) {
    put(row);
    return call(FILE_ADD);
}

// Overwrites JRN:ID in the record buffer even when the lookup then fails.
int32_t JTable::find(int32_t id) {
    decl_.setInt("JRN:ID", id);
    return call(FILE_GETk, {}, decl_.key(0));
}

int32_t JTable::change(int32_t id, const Row& row) {
    // The lookup has to precede put(): it makes the record current, and fetching later would
    // replace the new values in the buffers.
    if (int32_t err = find(id)) return err;
    put(row);
    return call(FILE_PUT);
}

int32_t JTable::remove(int32_t id) {
    if (int32_t err = find(id)) return err;
    return call(FILE_DELETE);
}

// An empty result can also mean that the scan could not start. Should two records share an id, the
// later one read replaces the earlier.
Rows JTable::rows() {
    Rows out;
    if (call(FILE_SETf) != 0) return out;
    // The bound ends the scan even if a damaged file makes the driver go round in circles.
    for (int guard = 0; guard < 1000000; ++guard) {
        if (call(FILE_NEXT) != 0) break;
        const Row r = current();
        out[r.id] = r;
    }
    return out;
}

// Keeps repeats, unlike rows(), so a record reached twice through the key appears twice.
std::vector<int32_t> JTable::idsInKeyOrder(size_t key) {
    std::vector<int32_t> ids;
    if (call(FILE_SETk, {}, decl_.key(key)) != 0) return ids;
    for (int guard = 0; guard < 1000000; ++guard) {
        if (call(FILE_NEXT) != 0) break;
        ids.push_back(static_cast<int32_t>(decl_.getInt("JRN:ID")));
    }
    return ids;
}

std::vector<std::string> checkFiles(const std::string& path, bool lostBlocksAllowed) {
    std::vector<std::string> problems;
    const std::vector<uint8_t> data = readWhole(path + ".DAT");
    if (data.size() < datafile::kHeaderSize) return {"data file shorter than its header"};
    const datafile::DataHeader h = datafile::DataHeader::decode(data.data());
    // Computed in 64 bits so that a large record count cannot wrap.
    const uint64_t expected = uint64_t{h.dataOffset} + uint64_t{h.recordCount} * h.slotLength;
    if (data.size() != expected)
        problems.push_back("data file holds " + std::to_string(data.size()) + " bytes, its header says " +
                           std::to_string(expected));
    // Records count from 1, so with slots of 100 bytes record 3 starts 200 bytes after dataOffset.
    // Null means the prefix runs past the end of the file; n must not be 0.
    auto prefixOf = [&](uint32_t n) -> const uint8_t* {
        const uint64_t at = h.dataOffset + uint64_t{n - 1} * h.slotLength;
        return at + datafile::kPrefixSize <= data.size() ? data.data() + at : nullptr;
    };
    std::set<uint32_t> live;
    std::set<uint32_t> deleted;
    for (uint32_t n = 1; n <= h.recordCount; ++n) {
        const uint8_t* p = prefixOf(n);
        // The remaining records are cut off and join neither set; the size comparison has already
        // reported it.
        if (p == nullptr) break;
        if (p[0] & datafile::kStatusDeleted)
            deleted.insert(n);
        else
            live.insert(n);
    }
    std::set<uint32_t> chained;
    for (uint32_t n = h.firstDeleted; n != 0;) {
        // Membership in `deleted` also proves that the prefix can be read below. A failed insert
        // means a loop: 5, 3, 5 stops at the second 5.
        if (n > h.recordCount || !deleted.count(n) || !chained.insert(n).second) {
            problems.push_back("deleted chain broken at record " + std::to_string(n));
            break;
        }
        // The four bytes after the status byte link to the next deleted record here; in a live
        // record they give the first memo block.
        n = le::u32(prefixOf(n) + 1);
    }
    // Comparing all three counts also finds a deleted slot that the chain does not reach.
    if (chained.size() != h.deletedCount || deleted.size() != h.deletedCount)
        problems.push_back("deleted count " + std::to_string(h.deletedCount) + ", chain " +
                           std::to_string(chained.size()) + ", deleted slots " + std::to_string(deleted.size()));

    // Memo chains: the free list and every live record's chain, no block
    // twice, none left over.
    const std::string memoName = path + ".MEM";
    int openError = 0;
    const int memo = platform::openShared(memoName, platform::kOpenRead, platform::kDenyNone, &openError);
    if (memo < 0) {
        problems.push_back("no memo file");
    } else {
        // Errors become entries in the list, so the handle is still closed and the key files are
        // still checked.
        try {
            uint8_t head[memo::kHeaderSize] = {};
            if (platform::readAt(memo, head, sizeof head, 0).bytes != sizeof head)
                throw Error(VDL_E_MEMO, "memo header unreadable");
            memo::ChainWalker walker(memo);
            size_t blocks = walker.walk(memo::headerFreeBlock(head)).size();
            for (uint32_t n : live) blocks += walker.walk(le::u32(prefixOf(n) + 1)).size();
            // With 10 blocks, 2 free and 7 in record chains, one is lost. The flag waives this
            // comparison only; a walk that throws is still reported.
            if (blocks != walker.blockCount() && !lostBlocksAllowed)
                problems.push_back("memo file has " + std::to_string(walker.blockCount()) + " blocks, chains hold " +
                                   std::to_string(blocks));
        } catch (const std::exception& e) {
            problems.push_back(std::string("memo: ") + e.what());
        }
        platform::closeHandle(memo);
    }

    for (const char* ext : {".K01", ".K02"}) {
        const std::string keyName = path + ext;
        int error = 0;
        const int key = platform::openShared(keyName, platform::kOpenRead, platform::kDenyNone, &error);
        if (key < 0) {
            problems.push_back(std::string("cannot open ") + ext);
            continue;
        }
        try {
            keys::FileNodeStore store(nullptr, key);
            // The live set lets the tree be compared with the records actually in the data file.
            for (const keys::TreeProblem& p : keys::checkTree(store, &live))
                problems.push_back(std::string(ext) + " node " + std::to_string(p.node) + ": " + p.text);
        } catch (const std::exception& e) {
            problems.push_back(std::string(ext) + ": " + e.what());
        }
        platform::closeHandle(key);
    }
    return problems;
}

std::string useJournalDirectory(const std::string& dir) {
    const std::string journals = dir + "/journal";
    std::filesystem::create_directory(journals);
    const std::string ini = dir + "/profile.ini";
    // The temporary stream closes at the end of this statement, so the profile is on file before
    // its path is handed over.
    std::ofstream(ini) << "[VWV21]\nVDLTMP=" << journals << "\n";
    Vdl$SetProfilePath(ini.c_str());
    return journals;
}

std::string journalName(const std::string& dir) {
    std::string exe = platform::nativePath(platform::executablePath());
    // Without a slash, find_last_of answers npos and adding 1 wraps to 0, keeping the whole name.
    // For example, "/bin/faults.exe" becomes "faults.TR$".
    exe = exe.substr(exe.find_last_of('/') + 1);
    const size_t dot = exe.find_last_of('.');
    if (dot != std::string::npos) exe.erase(dot);
    // In the system's own form of a full name, as the driver writes it.
    return platform::fullPath(dir + "/" + exe + ".TR$");
}

// ---- the workload ----

namespace {

// So few names make duplicates in the name key frequent.
constexpr const char* kNames[] = {"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO"};

// The text depends on `id` as well as the drawn length: id 27 starts at 'b', since 27 % 26 is 1.
// Two of the eight choices are empty memos.
std::string memoText(std::mt19937_64& rng, int32_t id) {
    const size_t lengths[] = {0, 0, 30, 250, 252, 253, 700, 1500};
    const size_t n = lengths[rng() % 8];
    std::string text(n, ' ');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (id + i) % 26);
    return text;
}

}  // namespace

// Uses the first draw of the generator that plan() seeds identically, so the answer needs no
// models.
bool Workload::rollsBack(uint32_t number) const {
    std::mt19937_64 rng(seed_ * 1000003u + number);
    return rng() % 8 == 0;
}

std::vector<Workload::Op> Workload::plan(uint32_t number, const std::vector<Rows>& models) const {
    std::mt19937_64 rng(seed_ * 1000003u + number);
    // Reusing this draw would tie the two decisions together: a multiple of 8 is also a multiple
    // of 4, so every rolled-back transaction would have exactly one operation.
    rng();  // the roll-back draw
    // Planning on a copy lets a later operation change or delete a record added earlier in the
    // same transaction, and never pick one already deleted.
    std::vector<Rows> state = models;
    std::vector<Op> ops;
    const size_t count = 1 + rng() % 4;
    for (size_t i = 0; i < count; ++i) {
        const size_t table = rng() % state.size();
        Rows& rows = state[table];
        const uint64_t pick = rng() % 10;
        // An empty table always gets an add, which also keeps the modulo by rows.size() below from
        // dividing by zero. Otherwise 0-4 adds, 5-7 changes and 8-9 deletes.
        if (rows.empty() || pick < 5) {
            // At most four operations keep ids of different transactions apart: the third
            // operation of transaction 12 can add id 122.
            const int32_t id = static_cast<int32_t>(number * 10 + i);
            // Braces evaluate left to right, which fixes the order of the two draws and so the
            // repeatable stream.
            Row r{id, kNames[rng() % 5], static_cast<int32_t>(rng() % 1000), {}};
            r.memo = memoText(rng, id);
            ops.push_back(Op{table, 'a', r});
            rows[id] = r;
            continue;
        }
        auto it = rows.begin();
        std::advance(it, static_cast<ptrdiff_t>(rng() % rows.size()));
        if (pick < 8) {
            Row r = it->second;
            r.name = kNames[rng() % 5];
            r.amount = static_cast<int32_t>(rng() % 1000);
            r.memo = memoText(rng, r.id + static_cast<int32_t>(number));
            ops.push_back(Op{table, 'c', r});
            it->second = r;
        } else {
            ops.push_back(Op{table, 'd', it->second});
            rows.erase(it);
        }
    }
    return ops;
}

// Does not ask rollsBack(); the caller must. The plan is complete before the first model changes.
void Workload::apply(uint32_t number, std::vector<Rows>& models) const {
    for (const Op& op : plan(number, models)) {
        Rows& rows = models[op.table];
        if (op.kind == 'd')
            rows.erase(op.row.id);
        else
            rows[op.row.id] = op.row;
    }
}

// On a failed logout or operation it returns at once, calling neither commit nor rollback and
// leaving the models as they were.
Workload::Outcome Workload::run(uint32_t number, const std::vector<JTable*>& tables, std::vector<Rows>& models,
                                void (*beforeCommit)(uint32_t number)) {
    Outcome out;
    const std::vector<Op> ops = plan(number, models);
    for (JTable* t : tables) {
        if (int32_t err = t->logout()) {
            out.error = err;
            return out;
        }
    }
    for (const Op& op : ops) {
        JTable& t = *tables[op.table];
        int32_t err = 0;
        if (op.kind == 'a') err = t.add(op.row);
        if (op.kind == 'c') err = t.change(op.row.id, op.row);
        if (op.kind == 'd') err = t.remove(op.row.id);
        if (err != 0) {
            out.error = err;
            return out;
        }
    }
    if (rollsBack(number)) {
        // The first table's answer decides the outcome; those from the loop are dropped.
        out.error = tables.front()->rollback();
        for (JTable* t : tables) t->rollback();
        out.rolledBack = out.error == 0;
        return out;
    }
    if (beforeCommit != nullptr) beforeCommit(number);
    out.error = tables.front()->commit();
    for (JTable* t : tables) t->commit();
    out.committed = out.error == 0;
    // Plans again from the still unchanged models, and so repeats exactly the operations just
    // committed.
    if (out.committed) apply(number, models);
    return out;
}

}  // namespace vdl::test
