// Faults on the way of a transaction: every write (failing, or short by a
// byte), flush, truncation, removal, directory sync and creating open that
// a transaction makes is failed in turn, one per run. Each operation must
// answer one of its documented codes, and after a rollback (or a commit
// that answered 0) the tables must hold exactly the state before (or
// after) the transaction, soundly, with no journal left.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "child_process.h"
#include "journal/transaction.h"
#include "dir_image.h"
#include "journal_table.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::test {
namespace {

using platform::fault::Call;

struct Fault {
    const char* name;
    int kind;  // 0 write failing, 1 write short by one byte, else 2 + Call
};

const Fault kFaults[] = {{"write", 0},
                         {"short write", 1},
                         {"flush", 2 + static_cast<int>(Call::Flush)},
                         {"truncate", 2 + static_cast<int>(Call::Truncate)},
                         {"remove", 2 + static_cast<int>(Call::Remove)},
                         {"directory sync", 2 + static_cast<int>(Call::SyncDirectory)},
                         {"create", 2 + static_cast<int>(Call::Create)}};

void arm(const Fault& f, uint32_t nth) {
    platform::fault::clear();
    platform::fault::clearCalls();
    if (f.kind == 0) platform::fault::failWrite(nth, platform::kENOSPC);
    if (f.kind == 1) platform::fault::failWrite(nth, platform::kEIO, 1);
    if (f.kind >= 2) platform::fault::failCall(static_cast<Call>(f.kind - 2), nth, platform::kEIO);
}

// Whether the armed fault has been used up (it fires once).
bool fired(const Fault& f, uint32_t nth) {
    if (f.kind <= 1) return platform::fault::writesSeen() >= nth;
    return platform::fault::callsSeen(static_cast<Call>(f.kind - 2)) >= nth;
}

void disarm() {
    platform::fault::clear();
    platform::fault::clearCalls();
}


struct Scenario {
    bool commit;  // else the transaction is rolled back by design
    journal::FlushPolicy policy;
};

class Faults : public ::testing::TestWithParam<Scenario> {
protected:
    void SetUp() override { journal::setFlushPolicy(GetParam().policy); }
    void TearDown() override {
        disarm();
        journal::setFlushPolicy(journal::FlushPolicy::EachOperation);
        Vdl$SetProfilePath(nullptr);
    }
};

TEST_P(Faults, AnswerTheirCodesAndLeaveTheTablesWhole) {
    TempDir dir;
    const std::string journal = journalName(useJournalDirectory(dir.path()));
    const std::string a = dir.file("A"), b = dir.file("B");
    std::vector<Rows> before(2);
    for (int32_t id = 1; id <= 6; ++id)
        before[0][id] = Row{id, id % 2 ? "ODD" : "EVEN", id, std::string(id * 120, 'b')};
    before[1][1] = Row{1, "B", 1, "memo"};
    for (size_t i = 0; i < 2; ++i) {
        JTable t(i == 0 ? a : b);
        ASSERT_EQ(t.create(), 0);
        ASSERT_EQ(t.open(), 0);
        for (const auto& [id, r] : before[i]) ASSERT_EQ(t.add(r), 0);
    }
    std::vector<Rows> after = before;
    after[0][30] = Row{30, "NEW", 30, std::string(700, 'n')};
    after[0][2].memo = std::string(900, 'c');
    after[0].erase(4);
    after[1][1].name = "CHANGED";
    const DirImage image(dir.path());
    const bool commit = GetParam().commit;
    const std::set<int32_t> recordCodes = {0, VDL_E_JOURNAL, VDL_E_ACCESS, platform::kENOSPC, VDL_E_SHORT_WRITE};

    for (const Fault& fault : kFaults) {
        bool spent = true;
        for (uint32_t nth = 1; spent && nth < 300; ++nth) {
            SCOPED_TRACE(std::string(fault.name) + " " + std::to_string(nth));
            image.restore();
            bool committed = false;
            {
                JTable ta(a), tb(b);
                ASSERT_EQ(ta.open(), 0);
                ASSERT_EQ(tb.open(kShared), 0);
                arm(fault, nth);
                bool failed = false;
                auto note = [&](int32_t code, const std::set<int32_t>& allowed, const char* what) {
                    EXPECT_TRUE(allowed.count(code)) << what << " answered " << code;
                    failed |= code != 0;
                };
                note(ta.logout(), {0, VDL_E_JOURNAL}, "FILE_LOGOUT");
                if (!failed) note(tb.logout(), {0, VDL_E_JOURNAL}, "FILE_LOGOUT");
                if (!failed) note(ta.add(after[0][30]), recordCodes, "FILE_ADD");
                if (!failed) note(ta.change(2, after[0][2]), recordCodes, "FILE_PUT");
                if (!failed) note(ta.remove(4), recordCodes, "FILE_DELETE");
                if (!failed) note(tb.change(1, after[1][1]), recordCodes, "FILE_PUT");
                if (!failed && commit) {
                    const int32_t code = ta.commit();
                    note(code, {0, VDL_E_JOURNAL}, "FILE_COMMIT");
                    committed = code == 0;
                    if (committed) {
                        EXPECT_EQ(tb.commit(), 0);
                    }
                }
                if (!committed) {
                    const int32_t code = ta.rollback();
                    EXPECT_TRUE(code == 0 || code == VDL_E_REPLAY) << "FILE_ROLLBACK answered " << code;
                    // A rollback that stopped goes on where it stopped.
                    for (int again = 0; again < 3 && journal::running(); ++again) EXPECT_EQ(ta.rollback(), 0);
                    tb.rollback();
                }
                spent = fired(fault, nth);
                disarm();
                EXPECT_FALSE(journal::running());
                EXPECT_EQ(ta.rows(), committed ? after[0] : before[0]);
                EXPECT_EQ(tb.rows(), committed ? after[1] : before[1]);
            }
            // A failed write of a free that follows a record's write is not
            // the record's failure: its chain's blocks may be left out of
            // every chain, and are then lost, not damaged.
            for (const std::string& path : {a, b})
                for (const std::string& p : checkFiles(path, true)) ADD_FAILURE() << path << ": " << p;
            if (platform::fileExists(journal)) {
                EXPECT_EQ(std::filesystem::file_size(journal), 0u) << "a journal is left";
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, Faults,
                         ::testing::Values(Scenario{true, journal::FlushPolicy::EachWrite},
                                           Scenario{false, journal::FlushPolicy::EachWrite},
                                           Scenario{true, journal::FlushPolicy::EachOperation},
                                           Scenario{false, journal::FlushPolicy::EachOperation}),
                         [](const auto& info) {
                             return std::string(info.param.commit ? "Committed" : "RolledBack") +
                                    (info.param.policy == journal::FlushPolicy::EachWrite ? "_EachWrite"
                                                                                          : "_EachOperation");
                         });

// The runtime hears why a log entry could not be made.
TEST(JournalReports, ALogThatCannotBeStartedIsReported) {
    TempDir dir;
    useJournalDirectory(dir.path());
    const std::string a = dir.file("A");
    {
        JTable t(a);
        ASSERT_EQ(t.create(), 0);
    }
    struct Case {
        Call call;
        uint32_t nth;
        std::string text;
    };
    // The first creating open is the log's (the journal exists already);
    // the first write after it is the log's start entry, the second the
    // journal's record (under EachWrite).
    journal::setFlushPolicy(journal::FlushPolicy::EachWrite);
    for (const Case& c : {Case{Call::Create, 1, a + ".LOG"}}) {
        JTable t(a);
        ASSERT_EQ(t.open(), 0);
        ASSERT_EQ(t.logout(), 0);
        platform::fault::failCall(c.call, c.nth, platform::kEACCES);
        EXPECT_EQ(t.add(Row{1, "X", 1, ""}), VDL_E_JOURNAL);
        platform::fault::clearCalls();
        EXPECT_EQ(Vdl$LastRuntimeErrorCode(), VDL_E_JOURNAL);
        EXPECT_EQ(std::string(Vdl$LastRuntimeErrorText()), platform::fullPath(c.text));
        EXPECT_EQ(t.rollback(), 0);
        EXPECT_TRUE(t.rows().empty());
    }
    {
        JTable t(a);
        ASSERT_EQ(t.open(), 0);
        ASSERT_EQ(t.logout(), 0);
        platform::fault::failWrite(2, platform::kENOSPC);  // start entry, then the journal record
        EXPECT_EQ(t.add(Row{1, "X", 1, ""}), VDL_E_JOURNAL);
        platform::fault::clear();
        EXPECT_EQ(std::string(Vdl$LastRuntimeErrorText()), "UNABLE TO START LOG");
        EXPECT_FALSE(platform::fileExists(a + ".LOG"));
        EXPECT_EQ(t.rollback(), 0);
        EXPECT_TRUE(t.rows().empty());
    }
    journal::setFlushPolicy(journal::FlushPolicy::EachOperation);
    Vdl$SetProfilePath(nullptr);
}

// In the directory args[1] (the journal in args[0]): a transaction over a
// table whose full name is too long for the journal is refused.
VDL_CHILD(logTableWithTooLongAName) {
    useJournalDirectory(args.at(0));
    std::filesystem::current_path(args.at(1));
    JTable t("T");  // registered as "T.DAT", a full name past 78 characters
    if (t.create() != 0 || t.open() != 0) return 2;
    if (t.add(Row{1, "BEFORE", 1, ""}) != 0) return 3;
    if (t.logout() != 0) return 4;
    if (t.add(Row{2, "X", 2, "memo"}) != VDL_E_JOURNAL) return 5;
    if (std::string(Vdl$LastRuntimeErrorText()) != "UNABLE TO START LOG") return 6;
    if (platform::fileExists("T.LOG")) return 7;
    if (t.rollback() != 0) return 8;
    return t.rows().size() == 1 ? 0 : 9;
}

// A file whose full name would not fit the journal's name field is refused
// before anything is logged or written: the name is never cut. (In a child,
// which may change its working directory.)
TEST(JournalReports, AFullNameTooLongForTheJournalIsRefused) {
    TempDir dir;
    useJournalDirectory(dir.path());
    std::string deep = dir.path();
    while (deep.size() < 80) deep += "/deeper";
    std::filesystem::create_directories(deep);
    EXPECT_EQ(runChild("logTableWithTooLongAName", {dir.path(), deep}), 0);
    Vdl$SetProfilePath(nullptr);
}

// A journal whose name cannot be created answers 48 at FILE_LOGOUT, and
// nothing is logged.
TEST(JournalReports, AJournalThatCannotBeCreatedAnswers48) {
    TempDir dir;
    const std::string ini = dir.file("p.ini");
    std::ofstream(ini) << "[VWV21]\nVDLTMP=" << dir.file("missing") << "\n";
    Vdl$SetProfilePath(ini.c_str());
    JTable t(dir.file("A"));
    ASSERT_EQ(t.create(), 0);
    ASSERT_EQ(t.open(), 0);
    EXPECT_EQ(t.logout(), VDL_E_JOURNAL);
    EXPECT_FALSE(journal::running());
    EXPECT_EQ(t.add(Row{1, "X", 1, ""}), 0);  // not in a transaction: written at once
    EXPECT_FALSE(platform::fileExists(dir.file("A.LOG")));
    EXPECT_EQ(t.commit(), 0);
    Vdl$SetProfilePath(nullptr);
}

}  // namespace
}  // namespace vdl::test
