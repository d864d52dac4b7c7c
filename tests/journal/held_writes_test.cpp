// Key file changes held in memory in stream mode (table/held_writes.h).
//
// - Against the plain path: the same random script of adds, changes,
//   deletes, reads by key and in file and key order, flushes and reopens
//   runs once with holding (a small bound on some seeds, so that write-outs
//   come between operations, and failing writes put back) and once with
//   every write going to the files; every answer and, after the close,
//   every file byte (the header's time stamp aside) are the same.
// - Which opens hold: only stream mode on a table no one else may open.
// - A writer killed while it holds (between operations, or while its
//   write-out runs): the table opens and reads every operation, or is
//   refused with 46, and `vdl rebuild` mends it; never a wrong read.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../tools/vdl_runner.h"
#include "child_process.h"
#include "journal_table.h"
#include "keys/key_header.h"
#include "platform/platform.h"
#include "table/held_writes.h"
#include "temp_dir.h"
#include "vdl/codes.h"

namespace vdl::test {
namespace {

constexpr uint32_t kDenyWriteOpen = 0x22;
constexpr uint32_t kDenyReadOpen = 0x32;  // others may still write

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Holding on (with a bound of `bound` bytes, 0 for the usual) or off for
// one scope.
struct Holding {
    Holding(bool on, size_t bound) { table::setHoldingAllowed(on, bound); }
    ~Holding() { table::setHoldingAllowed(true); }
};

Row rowFor(std::mt19937_64& rng, int32_t id) {
    static const char* const kNames[] = {"ALPHA", "BRAVO", "CHARLIE", "DELTA"};
    const size_t memo = rng() % 3 == 0 ? 40 + rng() % 600 : 0;
    return Row{id, kNames[rng() % 4], static_cast<int32_t>(rng() % 1000), std::string(memo, static_cast<char>('a' + id % 26))};
}

std::string ids(const std::vector<int32_t>& list) {
    std::string out;
    for (int32_t id : list) out += std::to_string(id) + " ";
    return out;
}

// What a program sees of the table.
std::string reading(JTable& t) { return describe(t.rows()) + "| " + ids(t.idsInKeyOrder(0)) + "| " + ids(t.idsInKeyOrder(1)); }

struct Script {
    std::vector<std::string> answers;
    int heldSeen = 0;     // times a key file held changes after a write
    int putBack = 0;      // failed writes whose operation was undone
};

// The script of one seed on a new table at `path`. With `faults`, a write
// operation is first tried with one of its writes failing; its answer must
// then be an error and the table must read as before it.
Script runScript(uint64_t seed, const std::string& path, bool hold, bool faults) {
    Holding holding(hold, seed % 3 == 0 ? 1500 : 0);
    std::mt19937_64 rng(seed);
    std::mt19937_64 faultRng(seed * 31 + 7);
    Script s;
    JTable t(path);
    EXPECT_EQ(t.create(), 0);
    EXPECT_EQ(t.open(kExclusive), 0);
    EXPECT_EQ(t.call(FILE_STREAM), 0);
    auto write = [&](const char* what, auto&& op) {
        if (faults && faultRng() % 3 == 0) {
            const std::string before = reading(t);
            const uint32_t nth = 1 + static_cast<uint32_t>(faultRng() % 4);
            platform::fault::failWrite(nth);
            const int32_t failed = op();
            const bool hit = platform::fault::writesSeen() >= nth;
            platform::fault::clear();
            if (failed == 0) {
                s.answers.push_back(std::string(what) + " 0");
                return;
            }
            if (hit) ++s.putBack;
            EXPECT_EQ(reading(t), before) << what << " failed with " << failed << " but left a change";
        }
        s.answers.push_back(std::string(what) + " " + std::to_string(op()));
        const Drv_FCB* fcb = t.block();
        for (uint32_t i = 0; fcb->keys && i < fcb->keyCount; ++i)
            if (platform::held::pending(fcb->keys[i].keyHandle)) ++s.heldSeen;
    };
    for (int step = 0; step < 90; ++step) {
        const uint64_t pick = rng() % 100;
        const int32_t id = static_cast<int32_t>(1 + rng() % 40);
        if (pick < 35) {
            const Row row = rowFor(rng, id);
            write("add", [&] { return t.add(row); });
        } else if (pick < 55) {
            // Now and then to another record's id: refused by the unique key.
            Row row = rowFor(rng, rng() % 5 == 0 ? static_cast<int32_t>(1 + rng() % 40) : id);
            write("change", [&] { return t.change(id, row); });
        } else if (pick < 68) {
            write("delete", [&] { return t.remove(id); });
        } else if (pick < 80) {
            const int32_t err = t.find(id);
            s.answers.push_back("get " + std::to_string(err) + (err == 0 ? " " + describe(Rows{{id, t.rows()[id]}}) : ""));
        } else if (pick < 90) {
            s.answers.push_back(reading(t));
        } else if (pick < 95) {
            s.answers.push_back("flush " + std::to_string(t.call(FILE_FLUSH)) + " " +
                                std::to_string(t.call(FILE_STREAM)));
        } else {
            s.answers.push_back("reopen " + std::to_string(t.close()) + " " + std::to_string(t.open()) + " " +
                                std::to_string(t.call(FILE_STREAM)));
        }
    }
    s.answers.push_back(reading(t));
    EXPECT_EQ(t.close(), 0);
    std::vector<uint8_t> data = fileBytes(path + ".DAT");
    // The header's time stamp is the clock's.
    for (size_t i = 75; i < 83 && i < data.size(); ++i) data[i] = 0;
    s.answers.push_back("data " + std::string(data.begin(), data.end()));
    for (const char* ext : {".K01", ".K02", ".MEM"}) {
        const std::vector<uint8_t> bytes = fileBytes(path + ext);
        s.answers.push_back(std::string(ext) + " " + std::string(bytes.begin(), bytes.end()));
    }
    return s;
}

TEST(HeldWrites, AnswersAndFilesAreThoseOfThePlainPath) {
    int held = 0, putBack = 0;
    for (uint64_t seed = 1; seed <= 60 && !::testing::Test::HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempDir dir;
        const Script plain = runScript(seed, dir.file("P"), false, false);
        EXPECT_EQ(plain.heldSeen, 0);
        const Script holding = runScript(seed, dir.file("H"), true, seed % 2 == 0);
        ASSERT_EQ(holding.answers.size(), plain.answers.size());
        for (size_t i = 0; i < plain.answers.size(); ++i)
            ASSERT_EQ(holding.answers[i], plain.answers[i]) << "answer " << i;
        held += holding.heldSeen;
        putBack += holding.putBack;
    }
    EXPECT_GT(held, 0) << "nothing was ever held";
    EXPECT_GT(putBack, 0) << "no failed write was ever put back";
}

// Only stream mode on a table no other process may open holds: the key
// file on disk lags (its mark set) until the flush, or follows at once. An
// open denying writing only lets readers in, who must see the changes.
TEST(HeldWrites, OnlyStreamModeOnATableNoOneElseMayOpenHolds) {
    struct Case {
        const char* what;
        uint32_t mode;
        bool stream;
        bool held;
    };
    const Case cases[] = {
        {"stream, others denied everything", kExclusive, true, true},
        {"stream, others denied writing", kDenyWriteOpen, true, false},
        {"stream, others denied reading only", kDenyReadOpen, true, false},
        {"stream, shared", kShared, true, false},
        {"flush mode", kExclusive, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file("T");
        JTable t(path);
        ASSERT_EQ(t.create(), 0);
        ASSERT_EQ(t.open(c.mode), 0);
        if (c.stream) {
            ASSERT_EQ(t.call(FILE_STREAM), 0);
        }
        std::mt19937_64 rng(3);
        for (int32_t id = 1; id <= 3; ++id) ASSERT_EQ(t.add(rowFor(rng, id)), 0);
        auto onDisk = [&] {
            const std::vector<uint8_t> k = fileBytes(path + ".K01");
            return std::make_pair(k.size() > keys::kHeldMarkOffset ? uint32_t{k[4]} : 99u,
                                  k.size() > keys::kHeldMarkOffset ? k[keys::kHeldMarkOffset] : 99);
        };
        EXPECT_EQ(onDisk(), std::make_pair(c.held ? 0u : 3u, c.held ? 1 : 0)) << "entries and mark on disk";
        EXPECT_EQ(ids(t.idsInKeyOrder(0)), "1 2 3 ");
        ASSERT_EQ(t.call(FILE_FLUSH), 0);
        EXPECT_EQ(onDisk(), std::make_pair(3u, 0));
        // A record write after the flush holds again (stream mode goes on).
        if (c.stream) {
            ASSERT_EQ(t.call(FILE_STREAM), 0);
        }
        ASSERT_EQ(t.add(rowFor(rng, 4)), 0);
        EXPECT_EQ(onDisk(), std::make_pair(c.held ? 3u : 4u, c.held ? 1 : 0));
        // Any other operation (here a lock, which lets others in when the
        // table is shared) writes out first.
        ASSERT_EQ(t.call(FILE_LOCKf), 0);
        EXPECT_EQ(onDisk(), std::make_pair(4u, 0));
        ASSERT_EQ(t.call(FILE_UNLOCK), 0);
        ASSERT_EQ(t.close(), 0);
    }
}

// A writer in stream mode killed between operations or inside its
// write-out (a flush, or the bound reached by the next add).
TEST(HeldWrites, AKilledWriterLeavesATableThatReadsRightOrIsRefusedUntilRebuilt) {
    int refused = 0, opened = 0;
    for (uint64_t seed = 1; seed <= 16 && !::testing::Test::HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempDir dir;
        const std::string path = dir.file("T");
        std::mt19937_64 rng(seed);
        // The plan and what it leaves: adds of new ids, changes and deletes
        // of live ones, each of which answers 0.
        struct Op {
            char kind;
            Row row;
        };
        std::vector<Op> ops;
        Rows model;
        int32_t nextId = 1;
        const int count = 20 + static_cast<int>(rng() % 60);
        for (int i = 0; i < count; ++i) {
            const uint64_t pick = rng() % 10;
            if (model.size() < 3 || pick < 6) {
                const Row row = rowFor(rng, nextId++);
                ops.push_back({'a', row});
                model[row.id] = row;
                continue;
            }
            auto it = std::next(model.begin(), static_cast<ptrdiff_t>(rng() % model.size()));
            if (pick < 8) {
                Row row = rowFor(rng, it->first);
                ops.push_back({'c', row});
                it->second = row;
            } else {
                ops.push_back({'d', it->second});
                model.erase(it);
            }
        }
        const int flushAfter = static_cast<int>(rng() % count);  // a flush on the way
        // The end: killed after the last operation, after a flush that
        // follows it, or at a step of that flush.
        const bool flushAtEnd = seed % 3 != 0;
        const uint32_t killStep = seed % 3 == 2 ? static_cast<uint32_t>(1 + rng() % 6) : 0;
        const size_t bound = seed % 2 ? 2048 : 0;
        {
            JTable t(path);
            ASSERT_EQ(t.create(), 0);
        }
        const int code = runChild([&] {
            table::setHoldingAllowed(true, bound);
            JTable t(path);
            if (t.open() != 0 || t.call(FILE_STREAM) != 0) return 2;
            for (int i = 0; i < count; ++i) {
                const Op& op = ops[i];
                const int32_t err = op.kind == 'a'   ? t.add(op.row)
                                    : op.kind == 'c' ? t.change(op.row.id, op.row)
                                                     : t.remove(op.row.id);
                if (err != 0) return 3;
                if (i + 1 == flushAfter && (t.call(FILE_FLUSH) != 0 || t.call(FILE_STREAM) != 0)) return 4;
            }
            if (flushAtEnd) {
                platform::fault::killAtStep(killStep);
                t.call(FILE_FLUSH);
            }
            ::raise(SIGKILL);
            return 5;
        });
        ASSERT_EQ(code, -1) << "the child was not killed";
        auto readsAsPlanned = [&](JTable& t) {
            EXPECT_EQ(describe(t.rows()), describe(model));
            std::vector<int32_t> byId;
            for (const auto& [id, row] : model) byId.push_back(id);
            EXPECT_EQ(t.idsInKeyOrder(0), byId);
            std::vector<int32_t> byName = t.idsInKeyOrder(1);
            EXPECT_EQ(byName.size(), model.size());
            for (size_t i = 1; i < byName.size(); ++i)
                EXPECT_LE(model[byName[i - 1]].name, model[byName[i]].name) << "name key out of order";
        };
        JTable t(path);
        const int32_t first = t.open();
        if (first == 0) {
            ++opened;
            readsAsPlanned(t);
            EXPECT_EQ(t.close(), 0);
        } else {
            ++refused;
            ASSERT_EQ(first, VDL_E_BAD_KEY);
            const VdlRun rebuild = runVdl(dir, {"rebuild", "T", "--quiet"});
            ASSERT_EQ(rebuild.status, 0) << rebuild.out << rebuild.err;
            ASSERT_EQ(t.open(), 0);
            readsAsPlanned(t);
            EXPECT_EQ(t.close(), 0);
        }
        for (const std::string& p : checkFiles(path, true)) ADD_FAILURE() << p;
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace vdl::test
