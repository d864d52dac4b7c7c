// vdl check against random damage. A table's files are damaged one byte at
// a time at random places (a fixed seed); whenever check passes the damaged
// table, `vdl dump` in file order and in every key's order must succeed and
// give exactly the rows of the undamaged table. Damage check cannot see by
// design is left out: the text of memo blocks (nothing in the files records
// it otherwise). Every byte of the table's records lies in some key, so a
// changed record changes a key value check recomputes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "common/le.h"
#include "program_table.h"
#include "vdl_runner.h"

namespace vdl::test {
namespace {

using json = nlohmann::ordered_json;

constexpr int kCases = 300;

// The values of each row of a JSON-lines dump, in column order, as text
// (so that -0.0 and 0.0 differ). Column names are left out: nothing in the
// files tells a field whose stored name was changed from one that was
// always named so.
using Rows = std::vector<std::vector<std::string>>;

bool rowsOf(const std::string& text, Rows* rows) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        json row = json::parse(line, nullptr, false);
        if (!row.is_object()) return false;
        std::vector<std::string> values;
        for (auto& [name, value] : row.items()) values.push_back(value.dump());
        rows->push_back(std::move(values));
    }
    return true;
}

// Every reading vdl offers: file order, then each key's order (keys by the
// names the table gives them now). Empty `why` when all of them worked.
struct Readings {
    std::vector<Rows> orders;
    std::string why;
};

Readings readAll(const TempDir& dir) {
    Readings r;
    VdlRun info = runVdl(dir, {"info", "prg", "--format", "json"});
    json schema = json::parse(info.out, nullptr, false);
    if (info.status != 0 || !schema.is_object()) {
        r.why = "info fails: " + info.err;
        return r;
    }
    std::vector<std::vector<std::string>> runs = {{"dump", "prg", "--format", "jsonl"}};
    for (const json& k : schema["keys"])
        runs.push_back({"dump", "prg", "--format", "jsonl", "--key", k["name"].get<std::string>()});
    for (const auto& args : runs) {
        VdlRun dump = runVdl(dir, args, 20);
        Rows rows;
        if (dump.status != 0 || !rowsOf(dump.out, &rows)) {
            r.why = (args.size() > 4 ? "dump by key " + args.back() : std::string("dump")) + " fails: " + dump.err;
            return r;
        }
        r.orders.push_back(std::move(rows));
    }
    return r;
}

// Offsets of a key file's bytes that its structure uses: the header and,
// in each node, the node header and its entries. The rest is slack.
std::vector<size_t> keyBytesInUse(const std::vector<uint8_t>& image) {
    std::vector<size_t> used;
    for (size_t i = 0; i < 35; ++i) used.push_back(i);
    uint16_t entryLength = le::u16(image.data() + 31);
    for (size_t block = 512; block + 512 <= image.size(); block += 512)
        for (size_t i = 0; i < 13u + size_t{image[block]} * entryLength && i < 512; ++i) used.push_back(block + i);
    return used;
}

TEST(VdlCheckDamage, WhateverCheckPassesDumpsTheRowsOfTheUndamagedTable) {
    TempDir dir;
    int32_t written = writeProgramTable(dir.file("prg"));
    if (written == VDL_E_NOT_SERVED) GTEST_SKIP() << "the driver does not write records yet";
    ASSERT_EQ(written, 0);
    VdlRun clean = runVdl(dir, {"check", "prg"});
    ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
    Readings original = readAll(dir);
    ASSERT_EQ(original.why, "");
    ASSERT_EQ(original.orders.size(), 4u);
    ASSERT_EQ(original.orders[0].size(), 6u);

    struct File {
        std::string name;
        std::vector<uint8_t> bytes;
        std::vector<size_t> candidates;  // where damage goes (empty: anywhere)
    };
    std::vector<File> files;
    for (const char* name : {"prg.DAT", "prg.K02", "prg.K03", "prg.K04", "prg.MEM"}) files.push_back({name, readBytes(dir.file(name)), {}});
    for (size_t k = 1; k <= 3; ++k) files[k].candidates = keyBytesInUse(files[k].bytes);
    File& memo = files[4];
    for (size_t i = 0; i < memo.bytes.size(); ++i)
        if (i < 6 || (i - 6) % 256 < 4) memo.candidates.push_back(i);  // header and block links, not text

    std::mt19937 rng(20240611);
    int passed = 0;
    std::vector<std::string> missed;
    for (int c = 0; c < kCases; ++c) {
        // The data file gets half of the damage; a tenth of the key file
        // damage goes anywhere in the file, slack included.
        uint32_t pick = rng() % 10;
        File& f = pick < 5 ? files[0] : pick < 8 ? files[1 + rng() % 3] : files[4];
        bool anywhere = f.candidates.empty() || (&f != &memo && rng() % 10 == 0);
        size_t at = anywhere ? rng() % f.bytes.size() : f.candidates[rng() % f.candidates.size()];
        uint8_t change = rng() % 4 == 0 ? static_cast<uint8_t>(1u << (rng() % 8)) : static_cast<uint8_t>(1 + rng() % 255);
        std::vector<uint8_t> damaged = f.bytes;
        damaged[at] ^= change;
        writeBytes(dir.file(f.name), damaged);

        VdlRun check = runVdl(dir, {"check", "prg", "--quiet"}, 20);
        ASSERT_TRUE(check.status == 0 || check.status == 1) << f.name << " byte " << at << ": check ends with " << check.status;
        ASSERT_EQ(check.out + check.err, "") << f.name << " byte " << at << ": a quiet check said something";
        if (check.status == 0) {
            ++passed;
            Readings now = readAll(dir);
            if (!now.why.empty() || now.orders != original.orders)
                missed.push_back(f.name + " byte " + std::to_string(at) + " ^ " + std::to_string(change) + ": " +
                                 (now.why.empty() ? std::string("the rows differ") : now.why));
        }
        writeBytes(dir.file(f.name), f.bytes);
    }
    std::string list;
    for (size_t i = 0; i < missed.size() && i < 10; ++i) list += "\n  " + missed[i];
    EXPECT_TRUE(missed.empty()) << missed.size() << " damaged tables passed check but do not read as before:" << list;
    EXPECT_LT(passed, kCases / 2) << "check passes most damage";
}

}  // namespace
}  // namespace vdl::test
