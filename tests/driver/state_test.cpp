// Saving and restoring a file's state: the edge cases, one table row each,
// every row on a fresh table of ten records.
#include <gtest/gtest.h>

#include <functional>

#include "state_table.h"

namespace {

using namespace vdl;
using namespace vdl::test;

// Runs a table of save and restore scenarios, each a lambda that drives a fresh StateTable through
// its own steps. The usual path is to position and read, save, disturb the file or its buffers,
// restore, and then read on to see where the sequence continues. A failed ASSERT leaves only the
// lambda of its row, so the rows after it still run. Records are added in order, so record n holds
// number n and the number read tells which record was reached.
struct StateCase {
    const char* name;
    std::function<void(StateTable&, TempDir&)> run;
};

const std::vector<StateCase> kCases = {
    {"a restore after a close opens the file again and goes on where it stood",
     [](StateTable& t, TempDir&) {
         ASSERT_EQ(t.set(t.key(0)), 0);
         // The pair is the error and the number in the buffer; a failed read would give -1 as the
         // second part.
         ASSERT_EQ(t.read(FILE_NEXT), std::make_pair(0, 1));
         ASSERT_EQ(t.read(FILE_NEXT), std::make_pair(0, 2));
         const uint32_t id = t.save();
         ASSERT_EQ(call(t.file(), FILE_CLOSE).error, 0);
         EXPECT_EQ(t.restore(id, 1), 0);
         EXPECT_NE(t.file()->block->stateFlags & VDL_SF_OPEN, 0u);
         // The restore is given no mode, so the one used for reopening has to come from the saved
         // state.
         EXPECT_EQ(+t.file()->block->openMode, t.mode());
         EXPECT_EQ(t.num(), 2);
         EXPECT_EQ(t.read(FILE_NEXT), std::make_pair(0, 3));
     }},
    {"a state saved while closed closes the file and brings back only buffers and errors",
     [](StateTable& t, TempDir&) {
         ASSERT_EQ(call(t.file(), FILE_CLOSE).error, 0);
         // Set in the buffer only, never written to the file, so finding 77 again later proves
         // that it came from the saved state.
         t.decl().setInt("ST:NUM", 77);
         const uint32_t id = t.save();
         ASSERT_EQ(t.open(), 0);
         ASSERT_EQ(t.set(t.key(0)), 0);
         ASSERT_EQ(t.read(FILE_NEXT), std::make_pair(0, 1));
         EXPECT_EQ(t.restore(id, 1), 0);
         // The file was open just before the restore, so this shows that the restore closed it.
         EXPECT_EQ(t.file()->block->stateFlags & VDL_SF_OPEN, 0u);
         EXPECT_EQ(t.num(), 77);
     }},
    {"the saved record deleted since: 35, and the next FILE_NEXT goes on after it",
     [](StateTable& t, TempDir&) {
         ASSERT_EQ(t.set(t.key(0)), 0);
         for (int n = 1; n <= 3; ++n) ASSERT_EQ(t.read(FILE_NEXT), std::make_pair(0, n));
         const uint32_t id = t.save();
         // The delete works on the current record, so record 3 is read again first.
         ASSERT_EQ(t.read(FILE_GETfl, nullptr, {3}), std::make_pair(0, 3));
         ASSERT_EQ(call(t.file(), FILE_DELETE).error, 0);
         ASSERT_EQ(t.read(FILE_GETfl, nullptr, {7}), std::make_pair(0, 7));
         // The error reports the missing record, yet buffer and position are restored all the
         // same, as the next checks show.
         EXPECT_EQ(t.restore(id, 1), VDL_E_NOT_FOUND);
         EXPECT_EQ(t.num(), 3) << "the saved buffer";
         // The sequence goes on from the place of the deleted record 3, not from record 7, which
         // was read last.
         EXPECT_EQ(t.read(FILE_NEXT), std::make_pair(0, 4));
         EXPECT_EQ(t.read(FILE_NEXT), std::make_pair(0, 5));
     }},
    {"b = 0 leaves the record and memo buffers as the program has them",
     [](StateTable& t, TempDir&) {
         ASSERT_EQ(t.set(t.key(0)), 0);
         ASSERT_EQ(t.read(FILE_NEXT), std::make_pair(0, 1));
         const uint32_t id = t.save();
         ASSERT_EQ(t.read(FILE_GETfl, nullptr, {6}), std::make_pair(0, 6));
         t.decl().setInt("ST:NUM", 55);
         t.decl().setMemo(0, "changed");
         EXPECT_EQ(t.restore(id, 0), 0);
         EXPECT_EQ(t.num(), 55);
         EXPECT_EQ(t.decl().memo(0), "changed");
         // The position is restored even when the buffers are not: 2 follows the saved record 1,
         // whereas going on from record 6 would give 7.
         EXPECT_EQ(t.read(FILE_NEXT), std::make_pair(0, 2));
     }},
    {"b = 1 brings back the buffers as they were saved",
     [](StateTable& t, TempDir&) {
         ASSERT_EQ(t.set(t.key(0)), 0);
         ASSERT_EQ(t.read(FILE_NEXT), std::make_pair(0, 1));
         // Changed after the read and not written back, so a restore that only read the record
         // again would lose this text.
         t.decl().setMemo(0, "edited, unsaved");
         const uint32_t id = t.save();
         ASSERT_EQ(t.read(FILE_GETfl, nullptr, {6}), std::make_pair(0, 6));
         t.decl().setInt("ST:NUM", 55);
         EXPECT_EQ(t.restore(id, 0x101), 0) << "only the low byte counts";
         EXPECT_EQ(t.num(), 1);
         EXPECT_EQ(t.decl().memo(0), "edited, unsaved");
         EXPECT_EQ(t.read(FILE_NEXT), std::make_pair(0, 2));
     }},
    {"a state saved with no operation recorded leaves no current record",
     [](StateTable& t, TempDir&) {
         ASSERT_EQ(t.read(FILE_GETfl, nullptr, {4}), std::make_pair(0, 4));
         // Cleared directly in the block, because the read just above counts as an operation.
         t.file()->block->lastOp = 0;
         const uint32_t id = t.save();
         ASSERT_EQ(t.read(FILE_GETfl, nullptr, {5}), std::make_pair(0, 5));
         EXPECT_EQ(t.restore(id, 1), 0);
         EXPECT_EQ(call(t.file(), FILE_POINTERf).value, 0u);
         // With no current record there is nothing to update, so the write is refused although a
         // restore has just succeeded.
         EXPECT_EQ(call(t.file(), FILE_PUT).error, VDL_E_END);
     }},
    {"an update after the read: the record is read again and the next step re-synchronises",
     [](StateTable& t, TempDir&) {
         // Names sort as text, so N10 comes before N2 and the numbers arrive as 1, 10, 2, 3.
         ASSERT_EQ(t.set(t.key(1)), 0);  // N1 N10 N2 N3 ...
         ASSERT_EQ(t.read(FILE_NEXT), std::make_pair(0, 1));
         ASSERT_EQ(t.read(FILE_NEXT), std::make_pair(0, 10));
         t.decl().setInt("ST:COUNT", 1);
         // The write becomes the last operation before the save. ST:COUNT is in no key, so the key
         // order stays as it was.
         ASSERT_EQ(call(t.file(), FILE_PUT).error, 0);
         const uint32_t id = t.save();
         // Walks the other key, so that the restore has to bring back the key as well as the
         // record.
         ASSERT_EQ(t.set(t.key(0)), 0);
         for (int n = 1; n <= 5; ++n) ASSERT_EQ(t.read(FILE_NEXT), std::make_pair(0, n));
         EXPECT_EQ(t.restore(id, 1), 0);
         EXPECT_EQ(call(t.file(), FILE_POINTERf).value, 10u);
         // In name order N2 follows N10; still being on the number key would give 11, which does
         // not exist.
         EXPECT_EQ(t.read(FILE_NEXT), std::make_pair(0, 2));
         EXPECT_EQ(t.read(FILE_NEXT), std::make_pair(0, 3));
     }},
    {"a positioning not yet followed by a read holds again after the restore",
     [](StateTable& t, TempDir&) {
         // Leaves record 4 current before the positioning, so a restore that went on from it would
         // read 5 instead of 1.
         ASSERT_EQ(t.read(FILE_GETfl, nullptr, {4}), std::make_pair(0, 4));
         ASSERT_EQ(t.set(t.key(0)), 0);
         const uint32_t id = t.save();
         ASSERT_EQ(t.read(FILE_PREV), std::make_pair(0, 10)) << "the save took nothing from the positioning";
         ASSERT_EQ(t.set(t.key(1)), 0);
         ASSERT_EQ(t.read(FILE_NEXT), std::make_pair(0, 1));
         ASSERT_EQ(t.read(FILE_NEXT), std::make_pair(0, 10));
         EXPECT_EQ(t.restore(id, 1), 0);
         EXPECT_EQ(t.read(FILE_NEXT), std::make_pair(0, 1));
         // The second read tells the keys apart: both orders begin with 1, but the name key would
         // give 10 here.
         EXPECT_EQ(t.read(FILE_NEXT), std::make_pair(0, 2));
     }},
    {"the program's error state is saved and put back",
     [](StateTable& t, TempDir&) {
         // The table has ten records, so 999 fails. The save must follow directly, since a
         // successful call in between would replace this error.
         ASSERT_EQ(call(t.file(), FILE_GETfl, nullptr, {999}).error, VDL_E_NOT_FOUND);
         const uint32_t id = t.save();
         EXPECT_EQ(Vdl$ERRORCODE(), VDL_E_NOT_FOUND) << "the save leaves it alone";
         ASSERT_EQ(t.set(t.key(0)), 0);
         ASSERT_EQ(t.read(FILE_NEXT), std::make_pair(0, 1));
         // The restore answers 0; what the program reads afterwards is the
         // error it had when it saved.
         EXPECT_EQ(t.restore(id, 1), VDL_E_NOT_FOUND);
         EXPECT_EQ(Vdl$ERRORFILE(), t.file());
     }},
    {"handles: 0, one never given and one freed are refused, never used",
     [](StateTable& t, TempDir&) {
         // Freeing handle 0 succeeds and does nothing, while restoring from it is an error.
         EXPECT_EQ(t.freeState(0), 0);
         EXPECT_EQ(t.restore(0, 1), VDL_E_NO_STATE);
         EXPECT_EQ(t.restore(0x7FFFFF01u, 1), VDL_E_NO_STATE);
         EXPECT_EQ(t.freeState(0x7FFFFF01u), VDL_E_NO_STATE);
         const uint32_t id = t.save();
         EXPECT_NE(id, 0u);
         const uint32_t second = t.save();
         EXPECT_NE(second, id) << "every save its own state";
         EXPECT_EQ(t.freeState(second), 0);
         EXPECT_EQ(t.freeState(id), 0);
         // A second free of the same handle is reported as an error, and so is a restore from it.
         EXPECT_EQ(t.freeState(id), VDL_E_NO_STATE);
         EXPECT_EQ(t.restore(id, 1), VDL_E_NO_STATE);
     }},
    {"a state of another file object answers 47 and the blocks are built again",
     [](StateTable& t, TempDir& dir) {
         auto other = declare(stateDecl(dir.file("other")));
         const uint32_t id = static_cast<uint32_t>(call(other->file(), FILE_SAVESTATE, nullptr, {0}).value);
         ASSERT_NE(id, 0u);
         // Taken before the restore, because the check below compares against this count.
         const uint32_t released = activationLog(t.file()).deactivateCalls;
         EXPECT_EQ(t.restore(id, 1), VDL_E_REACTIVATE);
         EXPECT_EQ(call(t.file(), FILE_NAME).error, 0);
         // Read only after a further call on the file, so the one extra release may happen in the
         // restore or in that call.
         EXPECT_EQ(activationLog(t.file()).deactivateCalls, released + 1);
         // The refused restore did not use up the state; its own file object can still free it.
         EXPECT_EQ(call(other->file(), FILE_FREESTATE, nullptr, {id}).error, 0);
     }},
};

TEST(FileState, EdgeCases) {
    for (const StateCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Declared after the directory and so destroyed before it, which closes the file while its
        // directory still exists.
        StateTable t(dir.file("t"), 10);
        c.run(t, dir);
    }
}

}  // namespace
