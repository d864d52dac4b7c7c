// Writes a table on one platform and reads it back on another: the bytes
// of the data, key and memo files are the same on every platform, so a
// table written by the Linux build must read the same under the Windows
// build and the other way round.
//
//   cross_table write DIR   creates DIR/cross with its rows
//   cross_table read DIR    reads it in file order and by each key, compares
//                           with the rows regenerated from the same seed;
//                           exit 1 on any difference
//
// The rows: several hundred, each with a number (unique key), a name
// (duplicate key, case ignored), another text, decimal, real, short and byte
// fields and a memo; some deleted, some changed after they were added.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../driver/driver_fixture.h"
#include "vdl/abi.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace {

using namespace vdl;

constexpr uint32_t kAdded = 300;      // rows added first
constexpr uint32_t kAddedLater = 40;  // rows added after the deletes
constexpr uint32_t kSeed = 20261224;

FileDecl crossDecl(const std::string& dir) {
    FileDecl d;
    d.name = dir + "/cross";
    d.attributes = VDL_FO_CREATE;
    d.fields = {
        {"CRS:NUMBER", FieldType::Long, 4},   {"CRS:NAME", FieldType::String, 16},
        {"CRS:CITY", FieldType::String, 12}, {"CRS:BALANCE", FieldType::Decimal, 7, {}, 2},
        {"CRS:RATE", FieldType::Real, 8},     {"CRS:COUNT", FieldType::Short, 2},
        {"CRS:FLAGS", FieldType::Byte, 1},
    };
    d.keys = {
        {"CRSKEY1", "CRS:BYNUMBER", 0, {1}},
        {"CRSKEY2", "CRS:BYNAME", VDL_KEY_DUPLICATES | VDL_KEY_NOCASE, {2}},
    };
    d.memos = {{"CRS:NOTES", "CRS:NOTES", 2000, 0}};
    return d;
}

struct Row {
    uint32_t record = 0;  // position in the data file, from 1
    int32_t number = 0;
    std::string name, city, balance;
    double rate = 0;
    int16_t count = 0;
    uint8_t flags = 0;
    std::string notes;
};

// The row added as record `record`; `version` 1 is the row as changed
// later. Everything follows from the seed, so both sides make the same.
Row makeRow(uint32_t record, int version) {
    std::mt19937 rng(kSeed + record * 7919u + static_cast<uint32_t>(version));
    static const char* const names[] = {"anna", "Anna", "BERT", "bert", "Carla", "dieter", "Eva",
                                        "eva",  "Fritz", "gina", "Hans", "hans", "Ida", "jan"};
    Row r;
    r.record = record;
    r.number = static_cast<int32_t>(record * 37 % 1009) * 1000 - 250000;  // unique, not in file order
    r.name = names[rng() % std::size(names)];
    if (version) r.name += " v";
    r.city = "city " + std::to_string(rng() % 100);
    const int64_t cents = static_cast<int64_t>(rng() % 2000000) - 1000000;
    r.balance = (cents < 0 ? "-" : "") + std::to_string(std::abs(cents) / 100) + "." +
                std::to_string(std::abs(cents) % 100 / 10) + std::to_string(std::abs(cents) % 10);
    r.rate = std::ldexp(static_cast<double>(rng()), -20) - 2048.0;
    r.count = static_cast<int16_t>(rng() % 65536 - 32768);
    r.flags = static_cast<uint8_t>(rng());
    const size_t memoLength = rng() % 4 == 0 ? 0 : rng() % 1800;
    for (size_t i = 0; i < memoLength; ++i) r.notes += static_cast<char>('a' + rng() % 26);
    return r;
}

bool deleted(uint32_t record) { return record % 7 == 3 || record == 1 || record == kAdded; }
bool changed(uint32_t record) { return record % 11 == 5; }

// The rows the table holds, in file order.
std::vector<Row> expectedRows() {
    std::vector<Row> rows;
    for (uint32_t n = 1; n <= kAdded + kAddedLater; ++n) {
        if (n <= kAdded && deleted(n)) continue;
        rows.push_back(makeRow(n, n <= kAdded && changed(n) ? 1 : 0));
    }
    return rows;
}

void store(Declaration& decl, const Row& r) {
    decl.setInt("CRS:NUMBER", r.number);
    decl.setString("CRS:NAME", r.name);
    decl.setString("CRS:CITY", r.city);
    decl.setDecimal("CRS:BALANCE", r.balance);
    decl.setReal("CRS:RATE", r.rate);
    decl.setInt("CRS:COUNT", r.count);
    decl.setInt("CRS:FLAGS", r.flags);
    decl.setMemo(0, r.notes);
}

Row load(Declaration& decl) {
    Row r;
    r.record = static_cast<uint32_t>(call(decl.file(), FILE_POINTERf).value);
    r.number = static_cast<int32_t>(decl.getInt("CRS:NUMBER"));
    r.name = decl.getString("CRS:NAME");
    r.city = decl.getString("CRS:CITY");
    r.balance = decl.getDecimalText("CRS:BALANCE");
    r.rate = decl.getReal("CRS:RATE");
    r.count = static_cast<int16_t>(decl.getInt("CRS:COUNT"));
    r.flags = static_cast<uint8_t>(decl.getInt("CRS:FLAGS"));
    r.notes = decl.memo(0);
    return r;
}

std::string describe(const Row& r) {
    return "record " + std::to_string(r.record) + " number " + std::to_string(r.number) + " name '" + r.name +
           "' city '" + r.city + "' balance " + r.balance + " rate " + std::to_string(r.rate) + " count " +
           std::to_string(r.count) + " flags " + std::to_string(r.flags) + " notes " +
           std::to_string(r.notes.size()) + " bytes";
}

bool same(const Row& a, const Row& b) {
    return a.record == b.record && a.number == b.number && a.name == b.name && a.city == b.city &&
           a.balance == b.balance && a.rate == b.rate && a.count == b.count && a.flags == b.flags &&
           a.notes == b.notes;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "cross_table: %s\n", what.c_str());
    return 1;
}

int write(const std::string& dir) {
    auto decl = test::declare(crossDecl(dir));
    if (int32_t e = call(decl->file(), FILE_CREATE).error) return fail("create: error " + std::to_string(e));
    if (int32_t e = call(decl->file(), FILE_OPEN, nullptr, {0x22}).error)
        return fail("open: error " + std::to_string(e));
    // Stream mode: the driver flushes at the close rather than after every
    // operation (some thousand flushes otherwise, slow under wine).
    if (int32_t e = call(decl->file(), FILE_STREAM).error) return fail("stream: error " + std::to_string(e));
    auto step = [&](uint32_t code, std::initializer_list<intptr_t> numbers, const std::string& what) {
        const int32_t e = call(decl->file(), code, nullptr, numbers).error;
        if (e) fail(what + ": error " + std::to_string(e));
        return e == 0;
    };
    for (uint32_t n = 1; n <= kAdded; ++n) {
        store(*decl, makeRow(n, 0));
        if (!step(FILE_ADD, {}, "add " + std::to_string(n))) return 1;
    }
    for (uint32_t n = 1; n <= kAdded; ++n) {
        if (!deleted(n) && !changed(n)) continue;
        if (!step(FILE_GETfl, {static_cast<intptr_t>(n)}, "get " + std::to_string(n))) return 1;
        if (deleted(n)) {
            if (!step(FILE_DELETE, {}, "delete " + std::to_string(n))) return 1;
        } else {
            store(*decl, makeRow(n, 1));
            if (!step(FILE_PUT, {}, "put " + std::to_string(n))) return 1;
        }
    }
    for (uint32_t n = kAdded + 1; n <= kAdded + kAddedLater; ++n) {
        store(*decl, makeRow(n, 0));
        if (!step(FILE_ADD, {}, "add " + std::to_string(n))) return 1;
    }
    return step(FILE_CLOSE, {}, "close") ? 0 : 1;
}

// Reads the whole table in one order (a key, or file order when `key` is
// null) and compares it with `expected`.
int readInOrder(Declaration& decl, VdlKeyDecl* key, const std::vector<Row>& expected, const std::string& order) {
    const int32_t set = key ? call(decl.file(), FILE_SETk, key).error : call(decl.file(), FILE_SETf).error;
    if (set) return fail(order + ": set: error " + std::to_string(set));
    int differences = 0;
    size_t i = 0;
    for (;; ++i) {
        const int32_t e = call(decl.file(), FILE_NEXT).error;
        if (e == VDL_E_END) break;
        if (e) return fail(order + ": next after " + std::to_string(i) + " rows: error " + std::to_string(e));
        if (i >= expected.size()) return fail(order + ": more rows than the " + std::to_string(expected.size()) + " written");
        const Row got = load(decl);
        if (!same(got, expected[i]) && ++differences <= 5) {
            fail(order + ": row " + std::to_string(i) + " is " + describe(got) + ", expected " + describe(expected[i]));
        }
    }
    if (i != expected.size()) {
        return fail(order + ": " + std::to_string(i) + " rows, expected " + std::to_string(expected.size()));
    }
    if (key) {
        const CallResult entries = call(decl.file(), FILE_RECORDSk, key);
        if (entries.error || entries.value != expected.size()) {
            return fail(order + ": the key counts " + std::to_string(entries.value) + " entries (error " +
                        std::to_string(entries.error) + ")");
        }
    }
    return differences ? 1 : 0;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

int read(const std::string& dir) {
    auto decl = test::declare(crossDecl(dir));
    if (int32_t e = call(decl->file(), FILE_OPEN, nullptr, {0x40}).error)
        return fail("open: error " + std::to_string(e));
    std::vector<Row> rows = expectedRows();
    int bad = 0;
    const CallResult records = call(decl->file(), FILE_RECORDSf);
    if (records.error || records.value != rows.size()) {
        bad |= fail("the table counts " + std::to_string(records.value) + " records, expected " +
                    std::to_string(rows.size()));
    }
    bad |= readInOrder(*decl, nullptr, rows, "file order");
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.number < b.number; });
    bad |= readInOrder(*decl, decl->key(0), rows, "by number");
    // Equal names (case ignored) follow in record order.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        const std::string ua = upper(a.name), ub = upper(b.name);
        return ua != ub ? ua < ub : a.record < b.record;
    });
    bad |= readInOrder(*decl, decl->key(1), rows, "by name");
    if (int32_t e = call(decl->file(), FILE_CLOSE).error) bad |= fail("close: error " + std::to_string(e));
    return bad;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cross_table write|read DIR\n");
        return 2;
    }
    const std::string mode = argv[1], dir = argv[2];
    try {
        if (mode == "write") return write(dir);
        if (mode == "read") return read(dir);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    std::fprintf(stderr, "usage: cross_table write|read DIR\n");
    return 2;
}
