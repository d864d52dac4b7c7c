/*
 * Checks the two functions that work on a file block's stateFlags: _drv_check_state judges from
 * them whether an operation may run, and _drv_update_state changes them once an operation has
 * ended, given its code and error. The first test sets the flags by hand for each row, while the
 * second carries one block through a whole session.
 */
#include <gtest/gtest.h>

#include <memory>

#include "vdl/codes.h"
#include "vdl/runtime.h"

using namespace vdl;

namespace {

TEST(FileState, CheckRefusesByOpenState) {
    struct Case {
        uint32_t code;
        int32_t closed;  // answer while closed
        int32_t open;    // answer while open
    };
    // Operations that need an open file answer 37 while it is closed, those that need a closed one
    // answer 52 while it is open, and the last two rows pass in both states.
    const Case cases[] = {
        {FILE_NEXT, 37, 0},     {FILE_ADD, 37, 0},        {FILE_BOF, 37, 0},    {FILE_LOCKf, 37, 0},
        {FILE_SETk, 37, 0},     {FILE_RECORDSOVER, 37, 0}, {FILE_EMPTY, 37, 0},  {FILE_OPEN, 0, 52},
        {FILE_OPEN2, 0, 52},    {FILE_CREATE, 0, 52},     {FILE_REMOVE, 0, 52}, {FILE_RENAME, 0, 52},
        {FILE_CLOSE, 0, 0},     {FILE_DESTROY, 0, 0},     {FILE_COPY, 0, 0},    {FILE_NAME, 0, 0},
        {FILE_SEND, 0, 0},      {FILE_GETPROP, 0, 0},     {FILE_COMMIT, 0, 0},  {DEFERRED_COMPLETE, 0, 0},
    };
    auto block = std::make_unique<Drv_FCB>();
    for (const Case& c : cases) {
        block->stateFlags = 0;
        EXPECT_EQ(_drv_check_state(block.get(), nullptr, c.code, nullptr), c.closed) << std::hex << c.code;
        block->stateFlags = VDL_SF_OPEN;
        EXPECT_EQ(_drv_check_state(block.get(), nullptr, c.code, nullptr), c.open) << std::hex << c.code;
    }
}

TEST(FileState, UpdateFollowsASession) {
    struct Step {
        uint32_t code;
        int32_t error;
        uint32_t flags;  // stateFlags afterwards
    };
    // Each row starts from the flags the previous one left, so moving a row changes what later
    // rows should expect. Hold and watch take two steps: the request sets HOLD_800 or WATCH_200,
    // and the next successful read swaps it for HOLD_1000 or WATCH_400. The read that ends in
    // error 33 drops RECORD_READ but leaves the file open.
    const Step steps[] = {
        {FILE_OPEN, 0, VDL_SF_OPEN},
        {FILE_NEXT, 0, VDL_SF_OPEN | VDL_SF_RECORD_READ},
        {FILE_NEXT, 33, VDL_SF_OPEN},
        {FILE_STREAM, 0, VDL_SF_OPEN | VDL_SF_STREAMING},
        {FILE_LOCKf, 0, VDL_SF_OPEN | VDL_SF_STREAMING | VDL_SF_LOCKED},
        {FILE_FLUSH, 0, VDL_SF_OPEN | VDL_SF_LOCKED},
        {FILE_UNLOCK, 0, VDL_SF_OPEN},
        {FILE_HOLDf, 0, VDL_SF_OPEN | VDL_SF_HOLD_800},
        {FILE_GETfl, 0, VDL_SF_OPEN | VDL_SF_RECORD_READ | VDL_SF_HOLD_1000},
        {FILE_RELEASE, 0, VDL_SF_OPEN | VDL_SF_RECORD_READ},
        {FILE_WATCH, 0, VDL_SF_OPEN | VDL_SF_RECORD_READ | VDL_SF_WATCH_200},
        {FILE_NEXT, 0, VDL_SF_OPEN | VDL_SF_RECORD_READ | VDL_SF_WATCH_400},
        {FILE_SETf, 0, VDL_SF_OPEN | VDL_SF_WATCH_400},
        {FILE_LOCKf, 32, VDL_SF_OPEN | VDL_SF_WATCH_400},  // a failed lock changes nothing
        {FILE_CLOSE, 0, 0},
    };
    auto block = std::make_unique<Drv_FCB>();
    for (const Step& s : steps) {
        _drv_update_state(block.get(), nullptr, s.code, s.error, 0);
        EXPECT_EQ(+block->stateFlags, s.flags) << "after 0x" << std::hex << s.code;
    }
}

}  // namespace
