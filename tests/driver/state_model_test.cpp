// A reading loop interrupted by save, unrelated use of the same file and
// restore must read exactly what the same loop reads without interruption.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "state_table.h"

namespace {

using namespace vdl;
using namespace vdl::test;

std::vector<uint8_t> recordBytes(StateTable& t) {
    const uint8_t* r = t.decl().record();
    return std::vector<uint8_t>(r, r + t.decl().recordLength());
}

// The loop: a positioning on the key (file order without one), then
// FILE_NEXT until the end; `between` runs after the positioning and after
// every record read. Answers the numbers read.
template <typename Between>
std::vector<int32_t> readLoop(StateTable& t, VdlKeyDecl* key, Between between) {
    std::vector<int32_t> seen;
    EXPECT_EQ(t.set(key), 0);
    between();
    for (;;) {
        const auto [err, num] = t.read(FILE_NEXT);
        if (err != 0) {
            EXPECT_EQ(err, VDL_E_END);
            return seen;
        }
        seen.push_back(num);
        between();
    }
}

// Something the program does to the same file between save and restore.
void unrelatedUse(StateTable& t, std::mt19937& rng, int records) {
    const int steps = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < steps; ++i) {
        const auto record = static_cast<intptr_t>(1 + rng() % static_cast<unsigned>(records));
        switch (rng() % 7) {
            case 0: {  // a sequence of its own, on any key or in file order
                const uint32_t k = rng() % 3;
                t.set(k < 2 ? t.key(k) : nullptr);
                for (uint32_t n = rng() % 5; n > 0; --n) t.read(rng() % 2 ? FILE_NEXT : FILE_PREV);
                break;
            }
            case 1: t.read(FILE_GETfl, nullptr, {record}); break;
            case 2:  // a write of some record (no key changes)
                if (t.read(FILE_GETfl, nullptr, {record}).first == 0) {
                    t.decl().setInt("ST:COUNT", t.decl().getInt("ST:COUNT") + 1);
                    EXPECT_EQ(call(t.file(), FILE_PUT).error, 0);
                }
                break;
            case 3:
                call(t.file(), FILE_CLOSE);
                if (rng() % 2) t.open();
                break;
            case 4:
                t.decl().setInt("ST:NUM", 9999);
                t.decl().setString("ST:NAME", "zz");
                break;
            case 5: t.read(FILE_SKIP, nullptr, {static_cast<intptr_t>(rng() % 5) - 2}); break;
            default: t.read(FILE_GETk, t.key(0)); break;
        }
    }
}

TEST(FileStateModel, AnInterruptedLoopReadsWhatAnUninterruptedOneReads) {
    const char* names[] = {"ab", "AB", "cd", "Cd", "ef", "a", "zz"};
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        TempDir dir;
        const int records = 12 + static_cast<int>(rng() % 30);
        StateTable t(dir.file("m"), records, seed % 2 ? 0x42 : 0x12,
                     [&](int) { return std::string(names[rng() % std::size(names)]); });
        for (int gaps = static_cast<int>(rng() % 4); gaps > 0; --gaps) {
            if (t.read(FILE_GETfl, nullptr, {static_cast<intptr_t>(1 + rng() % records)}).first == 0) {
                ASSERT_EQ(call(t.file(), FILE_DELETE).error, 0);
            }
        }
        const uint32_t order = seed % 3;  // key 1, key 2, file order
        VdlKeyDecl* key = order < 2 ? t.key(order) : nullptr;

        const std::vector<int32_t> expected = readLoop(t, key, [] {});
        ASSERT_FALSE(expected.empty());

        int interruptions = 0;
        const std::vector<int32_t> seen = readLoop(t, key, [&] {
            if (rng() % 3 != 0) return;
            ++interruptions;
            // What the program did last: a read or positioning, or something
            // after it that is no step of the sequence.
            switch (rng() % 4) {
                case 1:
                    if (call(t.file(), FILE_POINTERf).value != 0) {
                        t.decl().setInt("ST:COUNT", t.decl().getInt("ST:COUNT") + 1);
                        ASSERT_EQ(call(t.file(), FILE_PUT).error, 0);
                    }
                    break;
                case 2: call(t.file(), FILE_POSITIONf); break;
                case 3: call(t.file(), FILE_GETPROP, nullptr, {0}, {"29458"}); break;
                default: break;
            }
            const std::vector<uint8_t> atSave = recordBytes(t);
            const uint32_t id = t.save();
            unrelatedUse(t, rng, records);
            const std::vector<uint8_t> beforeRestore = recordBytes(t);
            const int b = static_cast<int>(rng() % 2);
            ASSERT_EQ(t.restore(id, b), 0);
            ASSERT_EQ(recordBytes(t), b ? atSave : beforeRestore);
            ASSERT_EQ(t.freeState(id), 0);
        });
        EXPECT_EQ(seen, expected) << interruptions << " interruptions";
    }
}

}  // namespace
