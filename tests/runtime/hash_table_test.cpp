/*
 * Runs the same 5000 random operations on a ProtectedHashTable and a std::map and checks that both
 * agree. Each round takes the table's lock, does one add, remove or lookup, releases the lock and
 * compares the sizes. The seed is fixed, so a failing round comes back on the next run.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "vdl/runtime.h"

namespace {

struct Counted : vdl::HashElement {
    int value = 0;
};

vdl::HashElement* makeCounted() { return new Counted; }

TEST(HashTable, MatchesAMapUnderRandomOperations) {
    vdl::ProtectedHashTable table(&makeCounted, 7);  // few buckets: long chains
    std::map<std::string, int> model;
    std::mt19937 random(1234);
    for (int i = 0; i < 5000; ++i) {
        const uint32_t k = random() % 200;
        const char key[4] = {static_cast<char>(k), 0, static_cast<char>(k >> 8), '\xff'};  // binary, with a NUL
        const std::string modelKey(key, sizeof key);
        table.lock();
        switch (random() % 3) {
        case 0: {
            auto* e = static_cast<Counted*>(table.findOrAdd(key, sizeof key));
            // The factory's element starts at 0, as a new map entry does, so the first add makes
            // both 1 and later adds keep them level.
            ++e->value;
            ++model[modelKey];
            break;
        }
        case 1:
            EXPECT_EQ(table.remove(key, sizeof key), model.erase(modelKey) == 1);
            break;
        default: {
            auto* e = static_cast<Counted*>(table.find(key, sizeof key));
            auto it = model.find(modelKey);
            ASSERT_EQ(e != nullptr, it != model.end());
            if (e != nullptr) {
                EXPECT_EQ(e->value, it->second);
            }
        }
        }
        table.unlock();
        ASSERT_EQ(table.size(), model.size());
    }
}

}  // namespace
