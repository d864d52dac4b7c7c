// Two real processes on one shared table: one reads through a key with
// next while the other deletes the record the reader stands on (or another)
// and adds records beside it. The reader must see every record that lived
// through the whole loop exactly once, in key order, and never a deleted one.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "child_process.h"
#include "sequence_table.h"
#include "temp_dir.h"

namespace vdl::test {
namespace {

constexpr int32_t kRecords = 200;

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The writer: each round deletes the reader's record when it is one of the
// even originals, else another even original, and adds a record with a
// value next to the reader's.
// args: the table, the file with the reader's record, the file for the
// record deleted, the signals go and done.
VDL_CHILD(sequenceWriter) {
    const std::string &current = args.at(1), &deleted = args.at(2);
    Signal go(args.at(3)), done(args.at(4));
    SequenceTable t(sequenceDecl(args.at(0)), 0x42);
    std::mt19937 rng(99);
    std::vector<int32_t> evens;
    for (int32_t r = 2; r <= kRecords; r += 2) evens.push_back(r);
    std::shuffle(evens.begin(), evens.end(), rng);
    std::set<int32_t> gone;
    int32_t added = 1000;
    for (;;) {
        if (!go.wait(20000)) return 2;
        std::istringstream in(readText(current));
        std::string word;
        in >> word;
        if (word == "stop") return 0;
        int32_t num = std::stoi(word), val = 0;
        in >> val;
        int32_t victim = 0;
        if (num <= kRecords && num % 2 == 0 && !gone.count(num)) {
            victim = num;
        } else {
            while (!evens.empty() && gone.count(evens.back())) evens.pop_back();
            if (!evens.empty()) victim = evens.back();
        }
        if (victim) {
            if (t.remove(static_cast<uint32_t>(victim)) != 0) return 3;
            gone.insert(victim);
        }
        if (t.add(++added, val + std::uniform_int_distribution<int32_t>(-2, 2)(rng), 1) != 0) return 4;
        writeText(deleted, std::to_string(victim));
        done.post();
    }
}

TEST(SequenceProcessTest, ReaderSeesEverySurvivorOnceWhileAnotherProcessWrites) {
    TempDir dir;
    const std::string name = dir.file("shared");
    FileDecl fileDecl = sequenceDecl(name);
    const std::string current = dir.file("current.txt"), deleted = dir.file("deleted.txt");
    SequenceTable::create(fileDecl);
    {
        SequenceTable t(fileDecl, 0x22);
        for (int32_t r = 1; r <= kRecords; ++r) ASSERT_EQ(t.add(r, r / 2, 1), 0);
    }

    Signal go, done;
    const auto writer = startChild("sequenceWriter", {name, current, deleted, go.token(), done.token()});

    SequenceTable t(fileDecl, 0x42);
    std::set<int32_t> gone, seen;
    std::pair<int32_t, int32_t> last{-1, -1};  // (value, record) read last
    ASSERT_EQ(call(t.file(), FILE_SETk, t.key(1)).error, 0);
    for (int guard = 0; guard < 4 * kRecords; ++guard) {
        int32_t err = call(t.file(), FILE_NEXT).error;
        if (err == VDL_E_END) break;
        ASSERT_EQ(err, 0);
        const int32_t num = t.num();
        const int32_t val = static_cast<int32_t>(t.decl().getInt("SEQ:VAL"));
        EXPECT_FALSE(gone.count(num)) << "read deleted record " << num;
        EXPECT_TRUE(seen.insert(num).second) << "read record " << num << " twice";
        EXPECT_LT(last, std::make_pair(val, num)) << "out of key order at record " << num;
        last = {val, num};

        writeText(current, std::to_string(num) + " " + std::to_string(val));
        go.post();
        ASSERT_TRUE(done.wait(20000)) << "writer stopped answering";
        const int32_t victim = std::stoi(readText(deleted));
        if (victim) gone.insert(victim);
    }
    writeText(current, "stop");
    go.post();
    EXPECT_EQ(waitChild(writer), 0);

    for (int32_t r = 1; r <= kRecords; r += 2) EXPECT_TRUE(seen.count(r)) << "missed record " << r;
    EXPECT_GT(gone.size(), 20u);
}

}  // namespace
}  // namespace vdl::test
