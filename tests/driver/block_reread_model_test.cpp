// After the operation the entry goes on with the file's block as it read it
// before, and reads it again only when some block was built or released
// meanwhile. The model: two file objects get the same random calls in lock
// step, through an operation that at random destroys the file's block by a
// call of the entry, builds a new one the same way, or asks for it to be
// rebuilt, and answers an error or none. One entry reads the block again
// after every operation (the plain path), the other only after a change.
// After every call both have posted the same, and the block each file has
// holds the same bookkeeping of that call (which a stale block pointer
// would have written to a block that is gone).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "driver/dispatch.h"
#include "driver/entry.h"
#include "driver_fixture.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/error.h"

namespace {

using namespace vdl;

enum class Action { None, Destroy, DestroyAndBuild, AskRebuild };

struct Step {
    Action action = Action::None;
    int32_t answer = 0;
};

Step g_step;
bool g_inStep = false;
// Holds the memory of a destroyed block (and of its like freed with it)
// until the call has returned, so that the new block lies elsewhere and a
// stale pointer shows.
std::vector<void*> g_heldMemory;

// The operation of the model, for the test's own calls; the calls of the
// entry it makes, and the destroy the entry makes of a block asked to be
// rebuilt, run the real one.
int32_t modelOperation(driver::Call& call) {
    if (g_inStep || call.code != FILE_SEQUENCEKEY) return driver::dispatch(call);
    g_inStep = true;
    VdlSlot slots[8] = {};
    switch (g_step.action) {
        case Action::None: break;
        case Action::Destroy: driver::entry(FILE_DESTROY, call.file, slots); break;
        case Action::DestroyAndBuild:
            driver::entry(FILE_DESTROY, call.file, slots);
            for (int k = 0; k < 16; ++k) g_heldMemory.push_back(std::malloc(sizeof(Drv_FCB)));
            driver::entry(FILE_SEQUENCEKEY, call.file, slots);  // activates a new block
            break;
        case Action::AskRebuild: call.fcb->needsReactivation = 1; break;
    }
    g_inStep = false;
    return g_step.answer;
}

struct After {
    int32_t posted = 0;
    VdlResult result = 0;
    bool block = false;
    uint32_t lastError = 0, lastOp = 0;
    uint8_t needsReactivation = 0;
    bool operator==(const After&) const = default;
};

After callOnce(Declaration& decl, bool plain) {
    driver::rereadBlockAlwaysForTesting(plain);
    VdlSlot slots[8] = {};
    Vdl$clearerror();
    After a;
    a.result = driver::entry(FILE_SEQUENCEKEY, decl.file(), slots);
    for (void* held : g_heldMemory) std::free(held);
    g_heldMemory.clear();
    a.posted = Vdl$ERRORCODE();
    const Drv_FCB* fcb = decl.file()->block;
    a.block = fcb != nullptr;
    if (fcb != nullptr) {
        a.lastError = fcb->lastError;
        a.lastOp = fcb->lastOp;
        a.needsReactivation = fcb->needsReactivation;
    }
    return a;
}

std::string describe(const After& a) {
    return "posted " + std::to_string(a.posted) + ", block " + (a.block ? "yes" : "no") + ", last error " +
           std::to_string(a.lastError) + ", last op " + std::to_string(a.lastOp) + ", rebuild " +
           std::to_string(a.needsReactivation);
}

TEST(BlockRereadModel, BlockReadAgainOnlyAfterAChangeAsOnThePlainPath) {
    test::TempDir dir;
    Declaration plain(test::sampleDecl(dir.file("plain")));
    Declaration changed(test::sampleDecl(dir.file("changed")));
    const auto previous = driver::setDispatchForTesting(&modelOperation);
    const int32_t answers[] = {0, 0, VDL_E_END, VDL_E_ACCESS, VDL_E_REACTIVATE};
    int swapped = 0;  // calls after which the file had another block than before
    for (uint32_t seed = 1; seed <= 60 && !HasFailure(); ++seed) {
        std::mt19937 rng(seed);
        for (int i = 0; i < 50; ++i) {
            g_step = Step{static_cast<Action>(rng() % 4), answers[rng() % 5]};
            const Drv_FCB* before = changed.file()->block;
            const After a = callOnce(plain, true);
            const After b = callOnce(changed, false);
            if (before != nullptr && changed.file()->block != nullptr && changed.file()->block != before) ++swapped;
            ASSERT_TRUE(a == b) << "seed " << seed << " call " << i << ": plain path " << describe(a)
                                << ", read again after a change " << describe(b);
        }
    }
    driver::setDispatchForTesting(previous);
    driver::rereadBlockAlwaysForTesting(false);
    EXPECT_GT(swapped, 100);
    VdlSlot slots[8] = {};
    driver::entry(FILE_DESTROY, plain.file(), slots);
    driver::entry(FILE_DESTROY, changed.file(), slots);
}

}  // namespace
