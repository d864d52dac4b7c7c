// The transaction journal through the driver's entry: the behaviours the
// format describes, one case each, under both flush policies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "child_process.h"
#include "journal/journal_format.h"
#include "journal/transaction.h"
#include "journal_table.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::test {
namespace {

// Drives transactions over small seeded tables, ends them by commit, rollback, release or sudden
// process death, and compares the table files, logs and journal on disk with their state before.
// An Env gives each run its own directory, journal location and two seeded tables, and cases()
// holds the scenarios as functions over it. Crashes and foreign transactions come from child
// processes, which get the directory, table and flush policy as arguments because they share no
// memory with the test. BehaveAsDescribed runs the scenarios one after another and then checks
// both tables for soundness. The second test appends damaged tails to a dead process's log and
// expects recovery to restore the table all the same.
std::vector<uint8_t> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) { return platform::fileExists(path); }

// The order matters to the tests: index 0 is the data file, whose header stamp may change, and
// they compare the rest exactly as begin() + 1 onwards. The .LOG is left out because it comes and
// goes with a transaction.
const char* const kExtensions[] = {".DAT", ".K01", ".K02", ".MEM"};

// The table's four files, byte for byte.
std::vector<std::vector<uint8_t>> snapshot(const std::string& path) {
    // A file that cannot be opened reads as an empty vector, so a missing file and an empty one
    // look the same in a snapshot.
    std::vector<std::vector<uint8_t>> files;
    for (const char* ext : kExtensions) files.push_back(bytesOf(path + ext));
    return files;
}

// Builds rows from their ids alone, so a test can call it again for the expected content instead
// of keeping a copy. Id 5, for example, gets the name CARL, the number 35 and a memo of 200 bytes
// (5 % 4 = 1), while id 4 gets an empty memo. The seeds thus hold rows both with and without memo
// data.
Rows sample(int32_t first, int32_t count) {
    Rows rows;
    const char* names[] = {"ANNA", "BERT", "CARL"};
    for (int32_t id = first; id < first + count; ++id)
        rows[id] = Row{id, names[id % 3], id * 7, std::string(static_cast<size_t>(id % 4) * 200, 'm')};
    return rows;
}

// The journal's records, as the file holds them.
std::vector<journal::JournalRecord> journalRecords(const std::string& name) {
    std::vector<journal::JournalRecord> records;
    const std::vector<uint8_t> bytes = bytesOf(name);
    // Steps by whole records, so a shorter rest at the end is ignored and an empty or unreadable
    // journal gives no records.
    for (size_t at = 0; at + journal::kJournalRecordSize <= bytes.size(); at += journal::kJournalRecordSize)
        records.push_back(journal::JournalRecord::decode(bytes.data() + at));
    return records;
}

// The members are initialised in the order they stand here: the directory first, then the paths
// inside it, then the journal directory. All of that is done before the constructor body seeds the
// tables, so keep this order when adding members.
struct Env {
    TempDir dir;
    std::string a = dir.file("A");
    std::string b = dir.file("B");
    std::string journal = journalName(useJournalDirectory(dir.path()));

    Env() {
        seed(a, sample(1, 6));
        seed(b, sample(100, 4));
    }
    // Runs before the members are destroyed, so the profile path is dropped while the directory
    // still exists.
    ~Env() { Vdl$SetProfilePath(nullptr); }

    // Creates the table anew and fills it, so it also serves to replace a table that a case has
    // left unsound. An ASSERT that fails here leaves only this function; the constructor and the
    // case carry on, with the failure recorded.
    static void seed(const std::string& path, const Rows& rows) {
        JTable t(path);
        ASSERT_EQ(t.create(), 0);
        ASSERT_EQ(t.open(), 0);
        for (const auto& [id, r] : rows) ASSERT_EQ(t.add(r), 0);
        ASSERT_EQ(t.close(), 0);
    }
    // Reports every problem checkFiles finds as its own non-fatal failure, so one bad file does
    // not hide the others.
    void expectSound(const std::string& path) {
        for (const std::string& p : checkFiles(path)) ADD_FAILURE() << path << ": " << p;
    }
    Rows rowsOf(const std::string& path) {
        JTable t(path);
        // ASSERT_EQ cannot stand here, since it returns without a value and this function has one
        // to return.
        EXPECT_EQ(t.open(), 0);
        return t.rows();
    }
};

// Another process of this program (its journal in args[0]) changes the
// table args[1] in a transaction and closes the table, leaving the
// transaction running until told; then rolls it back.
VDL_CHILD(transactionLeftRunning) {
    Signal ready(args.at(2)), done(args.at(3));
    // The policy set in the parent does not reach a child process, so it travels as text; whatever
    // is not "write" means EachOperation.
    journal::setFlushPolicy(args.at(4) == "write" ? journal::FlushPolicy::EachWrite
                                                  : journal::FlushPolicy::EachOperation);
    useJournalDirectory(args.at(0));
    // The log stays held by the running transaction after the table is
    // closed.
    JTable a(args.at(1));
    if (a.open(kShared) != 0 || a.logout() != 0) return 1;
    // Closing before the signal is the point of this child: when the parent goes on, the change is
    // in the table and no longer open here, but the transaction still runs.
    if (a.change(1, Row{1, "RUNNING", 1, ""}) != 0 || a.close() != 0) return 2;
    ready.post();
    // The result of the wait is not looked at, so the child rolls back and ends even if the parent
    // never posts.
    done.wait(20000);
    const int32_t rolledBack = a.rollback();
    Vdl$SetProfilePath(nullptr);
    return rolledBack == 0 ? 0 : 3;
}

// Another process of this program (its journal in args[0]) goes through
// the steps args[3] names over the table args[1], inside a transaction,
// and then ends at once as a crash would: no commit, rollback or close.
VDL_CHILD(dieInTransaction) {
    journal::setFlushPolicy(args.at(2) == "write" ? journal::FlushPolicy::EachWrite
                                                  : journal::FlushPolicy::EachOperation);
    useJournalDirectory(args.at(0));
    JTable a(args.at(1));
    const std::string& steps = args.at(3);
    if (steps == "change, add and remove") {
        if (a.open(kShared) != 0 || a.logout() != 0) return 1;
        // The three steps cover a new record with a memo longer than any seeded one, an
        // overwritten record and a removed one, so that recovery has growth as well as changed
        // bytes to undo.
        if (a.add(Row{80, "DEAD", 8, std::string(700, 'd')}) != 0) return 2;
        if (a.change(1, Row{1, "DEAD", 8, ""}) != 0 || a.remove(5) != 0) return 3;
    } else if (steps == "change") {
        if (a.open(kShared) != 0 || a.logout() != 0) return 1;
        if (a.change(1, Row{1, "LOST", 0, ""}) != 0) return 2;
    } else if (steps == "append in stream mode and commit") {
        if (a.open() != 0 || a.call(FILE_STREAM) != 0 || a.logout() != 0) return 1;
        for (int32_t id = 50; id < 53; ++id) {
            a.decl().setInt("JRN:ID", id);
            // The fields are set directly and FILE_APPEND is called for each record, in place of
            // a.add(), to get appends that leave the keys alone.
            a.decl().setString("JRN:NAME", "APPENDED");
            a.decl().setMemo(0, "");
            if (a.call(FILE_APPEND) != 0) return 2;
        }
        if (a.commit() != 0) return 3;  // committed, never closed
    } else if (steps == "begin") {
        if (a.open() != 0 || a.logout() != 0) return 1;
    } else {
        // An unknown step name must not look like a crash, so it returns before the abrupt end.
        return 9;
    }
    // A normal return would destroy the JTable, and releasing the last block rolls the transaction
    // back, leaving nothing to recover.
    endAbruptly();
}

// The flush policy of this test, for a child.
std::string policyArgument() {
    return journal::flushPolicy() == journal::FlushPolicy::EachWrite ? "write" : "operation";
}

struct Case {
    const char* name;
    // An ASSERT that fails in a body leaves only that body, and the caller still runs its checks
    // afterwards.
    std::function<void(Env&)> body;
};

const std::vector<Case>& cases() {
    // Built once and run under both policies, so a body must keep nothing between runs; whatever
    // it needs comes from the Env it is given.
    static const std::vector<Case> all = {
        {"a second file joins the running transaction",
         [](Env& e) {
             // Opened shared, so that every operation's log entries and
             // journal records are on disk when it ends.
             JTable a(e.a), b(e.b);
             ASSERT_EQ(a.open(kShared), 0);
             ASSERT_EQ(b.open(kShared), 0);
             ASSERT_EQ(a.logout(), 0);
             ASSERT_EQ(b.logout(), 0);
             EXPECT_TRUE(b.block()->fileFlags & VDL_FF_IN_TRANSACTION);
             ASSERT_EQ(a.add(Row{50, "ZED", 1, "new"}), 0);
             ASSERT_EQ(b.change(101, Row{101, "YVES", 2, std::string(600, 'y')}), 0);
             ASSERT_EQ(b.remove(102), 0);
             const auto records = journalRecords(e.journal);
#ifdef _WIN32
             // The journal is open denying reads to others, and Windows
             // keeps every other open out, this test's own included (the
             // POSIX emulation binds only the driver's opens).
             EXPECT_TRUE(records.empty()) << records.size();
#else
             bool sawA = false, sawB = false;
             for (const auto& r : records) {
                 // The journal names each file by full path with its extension, so the table's
                 // path alone would not match.
                 sawA |= r.name == platform::fullPath(e.a + ".DAT");
                 sawB |= r.name == platform::fullPath(e.b + ".DAT");
             }
             EXPECT_TRUE(sawA && sawB) << records.size();
#endif
             // Ending the transaction through A must undo B's changed and removed rows as well,
             // and the one journal goes at once.
             EXPECT_EQ(a.rollback(), 0);
             EXPECT_FALSE(exists(e.journal));
             EXPECT_EQ(a.rows(), sample(1, 6));
             EXPECT_EQ(b.rows(), sample(100, 4));
             // The joined file keeps its mark until its own end.
             EXPECT_TRUE(b.block()->fileFlags & VDL_FF_IN_TRANSACTION);
             // Nothing runs any more at this point, so this call only clears B's mark and still
             // answers 0.
             EXPECT_EQ(b.rollback(), 0);
             EXPECT_FALSE(b.block()->fileFlags & VDL_FF_IN_TRANSACTION);
         }},
        {"a file in the transaction that is never written gets no log",
         [](Env& e) {
             JTable a(e.a), b(e.b);
             ASSERT_EQ(a.open(), 0);
             ASSERT_EQ(b.open(), 0);
             ASSERT_EQ(a.logout(), 0);
             ASSERT_EQ(b.logout(), 0);
             ASSERT_EQ(a.add(Row{60, "ZED", 1, "x"}), 0);
             EXPECT_TRUE(exists(e.a + ".LOG"));
             // Joining the transaction is not enough to create a log; A got one through its add.
             EXPECT_FALSE(exists(e.b + ".LOG"));
             // (Read while the journal is open: nothing to read on Windows.)
             const std::string fullA = platform::fullPath(e.a);
             // Compares only the leading characters, so A.DAT, A.K01 and the other files of A pass
             // while a path of B fails.
             for (const auto& r : journalRecords(e.journal)) EXPECT_EQ(r.name.compare(0, fullA.size(), fullA), 0) << r.name;
             ASSERT_EQ(a.commit(), 0);
             EXPECT_FALSE(exists(e.a + ".LOG"));
             EXPECT_FALSE(exists(e.journal));
             Rows expected = sample(1, 6);
             expected[60] = Row{60, "ZED", 1, "x"};
             EXPECT_EQ(a.rows(), expected);
         }},
        {"added records, grown memo and key files are cut back",
         [](Env& e) {
             // Taken while the table is closed, as is the snapshot at the end; the inner block
             // makes sure that A is closed and released before the files are read again.
             const auto before = snapshot(e.a);
             {
                 JTable a(e.a);
                 ASSERT_EQ(a.open(), 0);
                 ASSERT_EQ(a.logout(), 0);
                 // 200 records with memos of 900 bytes add 180,000 bytes of memo data alone, so
                 // the files must grow well past their seeded size.
                 for (int32_t id = 200; id < 400; ++id)
                     ASSERT_EQ(a.add(Row{id, "LONGNAME", id, std::string(900, 'q')}), 0);
                 ASSERT_EQ(a.rollback(), 0);
                 EXPECT_EQ(a.rows(), sample(1, 6));
                 ASSERT_EQ(a.close(), 0);
             }
             // A rollback in the same process must restore the header too; no bytes are exempt
             // here, unlike in the recovery cases.
             EXPECT_EQ(snapshot(e.a), before);
         }},
        {"two writes over the same bytes are undone to the first image",
         [](Env& e) {
             const auto before = snapshot(e.a);
             {
                 JTable a(e.a);
                 ASSERT_EQ(a.open(), 0);
                 ASSERT_EQ(a.logout(), 0);
                 ASSERT_EQ(a.change(2, Row{2, "FIRST", 1, "one"}), 0);
                 // From the second write on, the bytes saved before a write already belong to the
                 // transaction. The rollback must therefore end on the image taken before FIRST,
                 // or row 2 would come back with transaction data.
                 ASSERT_EQ(a.change(2, Row{2, "SECOND", 2, std::string(800, 't')}), 0);
                 ASSERT_EQ(a.remove(2), 0);
                 ASSERT_EQ(a.rollback(), 0);
                 ASSERT_EQ(a.close(), 0);
             }
             EXPECT_EQ(snapshot(e.a), before);
         }},
        {"a commit with nothing running answers 0 and clears the mark",
         [](Env& e) {
             JTable a(e.a);
             ASSERT_EQ(a.open(), 0);
             // The mark is set by hand, without a logout, to get a marked file while no
             // transaction runs.
             a.block()->fileFlags |= VDL_FF_IN_TRANSACTION;
             EXPECT_EQ(a.commit(), 0);
             EXPECT_FALSE(a.block()->fileFlags & VDL_FF_IN_TRANSACTION);
             EXPECT_FALSE(exists(e.journal));
         }},
        {"a log holding only its start entry replays to nothing and goes",
         [](Env& e) {
             const auto before = snapshot(e.a);
             {
                 // Both streams close at the end of this block, which puts their bytes in the
                 // files before the table is opened with recovery.
                 std::ofstream journal(e.journal, std::ios::binary);
                 uint8_t record[journal::kJournalRecordSize];
                 // The extra parentheses are needed: the commas inside the braces would otherwise
                 // split the macro's argument.
                 ASSERT_TRUE((journal::JournalRecord{1, 0, platform::fullPath(e.a + ".DAT")}.encode(record)));
                 journal.write(reinterpret_cast<char*>(record), sizeof record);
                 std::ofstream log(e.a + ".LOG", std::ios::binary);
                 uint8_t start[journal::kStartEntrySize];
                 // The start entry carries the journal's name, which is how recovery gets from a
                 // table's log to the journal it belongs to.
                 ASSERT_TRUE(journal::encodeStartEntry(e.journal, start));
                 log.write(reinterpret_cast<char*>(start), sizeof start);
             }
             {
                 JTable a(e.a);
                 // Must come before open(), which is the call that acts on the option.
                 ASSERT_EQ(a.recoverOnOpen(), 0);
                 ASSERT_EQ(a.open(), 0);
             }
             EXPECT_FALSE(exists(e.journal));
             EXPECT_FALSE(exists(e.a + ".LOG"));
             auto after = snapshot(e.a);
             // Only the header's stamp may differ: nothing was replayed.
             EXPECT_EQ(after[0].size(), before[0].size());
             // Leaves out the first 85 bytes, where the stamp lies, and compares all the rest; the
             // size is checked on its own above.
             EXPECT_EQ(std::vector<uint8_t>(after[0].begin() + 85, after[0].end()),
                       std::vector<uint8_t>(before[0].begin() + 85, before[0].end()));
             EXPECT_EQ(std::vector<std::vector<uint8_t>>(after.begin() + 1, after.end()),
                       std::vector<std::vector<uint8_t>>(before.begin() + 1, before.end()));
         }},
        {"an empty log, made by a process that died before its start entry reached the disk, goes at recovery",
         [](Env& e) {
             const auto before = snapshot(e.a);
             std::ofstream(e.journal, std::ios::binary).close();  // its journal names nothing yet
             std::ofstream(e.a + ".LOG", std::ios::binary).close();
             {
                 JTable a(e.a);
                 ASSERT_EQ(a.recoverOnOpen(), 0);
                 ASSERT_EQ(a.open(), 0);
                 EXPECT_EQ(a.rows(), sample(1, 6));
             }
             EXPECT_FALSE(exists(e.a + ".LOG"));
             const auto after = snapshot(e.a);
             // Covers the key and memo files only; the data file is checked through its rows
             // above.
             EXPECT_EQ(std::vector<std::vector<uint8_t>>(after.begin() + 1, after.end()),
                       std::vector<std::vector<uint8_t>>(before.begin() + 1, before.end()));
         }},
        {"a log whose journal is gone is left alone",
         [](Env& e) {
             std::vector<uint8_t> log(journal::kStartEntrySize);
             // The log names a journal that is never created here, so nothing confirms that its
             // entries belong to an unfinished transaction.
             ASSERT_TRUE(journal::encodeStartEntry(e.journal, log.data()));
             // An entry that would cut the data file to nothing.
             uint8_t trailer[journal::kTrailerSize];
             // Length 0 means a cut to the given offset, here offset 0 of file 1. If recovery
             // played it back, the rows read below would be gone.
             journal::LogTrailer{0, 0, 1}.encode(trailer);
             log.insert(log.end(), trailer, trailer + sizeof trailer);
             std::ofstream(e.a + ".LOG", std::ios::binary)
                 .write(reinterpret_cast<char*>(log.data()), static_cast<std::streamsize>(log.size()));
             {
                 JTable a(e.a);
                 ASSERT_EQ(a.recoverOnOpen(), 0);
                 ASSERT_EQ(a.open(), 0);
                 EXPECT_EQ(a.rows(), sample(1, 6));
             }
             EXPECT_EQ(bytesOf(e.a + ".LOG"), log);
         }},
        {"releasing the last file rolls the transaction back",
         [](Env& e) {
             {
                 JTable a(e.a);
                 ASSERT_EQ(a.open(), 0);
                 ASSERT_EQ(a.logout(), 0);
                 ASSERT_EQ(a.add(Row{70, "GONE", 7, std::string(500, 'g')}), 0);
                 ASSERT_EQ(a.change(3, Row{3, "GONE", 7, ""}), 0);
             }  // FILE_DESTROY releases the only block
             EXPECT_FALSE(journal::running());
             EXPECT_FALSE(exists(e.journal));
             EXPECT_FALSE(exists(e.a + ".LOG"));
             // Reads through a new JTable, so the rows come from the files and not from anything
             // the released one held.
             EXPECT_EQ(e.rowsOf(e.a), sample(1, 6));
         }},
        {"releasing the last file after closing it rolls back too",
         [](Env& e) {
             {
                 JTable a(e.a);
                 ASSERT_EQ(a.open(), 0);
                 ASSERT_EQ(a.logout(), 0);
                 ASSERT_EQ(a.remove(4), 0);
                 ASSERT_EQ(a.add(Row{71, "GONE", 7, std::string(300, 'g')}), 0);
                 // The table's own handles are closed by the time the block is released, so the
                 // rollback has to reach the files without them.
                 ASSERT_EQ(a.close(), 0);
             }
             EXPECT_FALSE(exists(e.journal));
             EXPECT_EQ(e.rowsOf(e.a), sample(1, 6));
         }},
        {"a dead process's transaction is replayed by the next one to open with recovery",
         [](Env& e) {
             EXPECT_EQ(runChild("dieInTransaction", {e.dir.path(), e.a, policyArgument(), "change, add and remove"}),
                       -1);
             EXPECT_TRUE(exists(e.journal));
             EXPECT_TRUE(exists(e.a + ".LOG"));
             {
                 // Without the option the log is left alone at open.
                 JTable a(e.a);
                 ASSERT_EQ(a.open(), 0);
                 // Proves that the dead process's writes did reach the table; otherwise the
                 // recovery below would pass with nothing to undo.
                 EXPECT_NE(a.rows(), sample(1, 6));
             }
             EXPECT_TRUE(exists(e.a + ".LOG"));
             {
                 JTable a(e.a);
                 ASSERT_EQ(a.recoverOnOpen(), 0);
                 ASSERT_EQ(a.open(), 0);
                 EXPECT_EQ(a.rows(), sample(1, 6));
                 // Checks the key file apart from the rows: 80 must be out of the first key and 5
                 // back in it, which again makes six entries.
                 EXPECT_EQ(a.idsInKeyOrder(0).size(), 6u);
             }
             EXPECT_FALSE(exists(e.journal));
             EXPECT_FALSE(exists(e.a + ".LOG"));
         }},
        {"a log of another program's transaction waiting for recovery is not emptied",
         [](Env& e) {
             // A program whose journal lies elsewhere dies inside a
             // transaction over A.
             const std::string elsewhere = e.dir.file("other");
             std::filesystem::create_directory(elsewhere);
             EXPECT_EQ(runChild("dieInTransaction", {elsewhere, e.a, policyArgument(), "change"}), -1);
             const std::vector<uint8_t> log = bytesOf(e.a + ".LOG");
             ASSERT_FALSE(log.empty());
             {
                 JTable a(e.a);
                 ASSERT_EQ(a.open(), 0);
                 ASSERT_EQ(a.logout(), 0);
                 // Writing would need a log of its own under the same name, which would destroy
                 // the images the dead transaction needs. The add is refused instead, and the
                 // error text names the log in the way.
                 EXPECT_EQ(a.add(Row{90, "MINE", 9, ""}), VDL_E_JOURNAL);
                 EXPECT_EQ(std::string(Vdl$LastRuntimeErrorText()), platform::fullPath(e.a + ".LOG"));
                 EXPECT_EQ(a.rollback(), 0);
             }
             EXPECT_EQ(bytesOf(e.a + ".LOG"), log);
             // Its recovery still finds everything it needs.
             EXPECT_EQ(e.rowsOf(e.a).at(1).name, "LOST");
             {
                 JTable a(e.a);
                 // This process still has its own journal directory set, so recovery must follow
                 // the name in the log to the other one.
                 ASSERT_EQ(a.recoverOnOpen(), 0);
                 ASSERT_EQ(a.open(), 0);
                 EXPECT_EQ(a.rows(), sample(1, 6));
             }
             EXPECT_FALSE(exists(e.a + ".LOG"));
         }},
        {"a rollback through one file leaves the other files read again from the disk",
         [](Env& e) {
             // Opened denying others: neither re-reads its header or its
             // memo file's free list by itself.
             JTable a(e.a), b(e.b);
             ASSERT_EQ(a.open(), 0);
             ASSERT_EQ(b.open(), 0);
             ASSERT_EQ(a.logout(), 0);
             ASSERT_EQ(b.logout(), 0);
             for (int32_t id = 110; id < 120; ++id) ASSERT_EQ(b.add(Row{id, "NEWB", id, std::string(400, 'n')}), 0);
             // B's header and memo free list in memory now describe ten more rows and one fewer
             // than the disk will hold after the rollback. Writing on from them would put the new
             // records in the wrong places.
             ASSERT_EQ(b.remove(101), 0);
             ASSERT_EQ(a.rollback(), 0);
             // B goes on from the state the rollback left on disk (still
             // marked as in the transaction, which no longer runs).
             ASSERT_EQ(b.add(Row{130, "AFTER", 1, std::string(700, 'a')}), 0);
             ASSERT_EQ(b.change(102, Row{102, "AFTER", 2, std::string(300, 'c')}), 0);
             // Only clears the mark: B's last writes were made outside a transaction and are kept.
             ASSERT_EQ(b.commit(), 0);
             Rows expected = sample(100, 4);
             expected[130] = Row{130, "AFTER", 1, std::string(700, 'a')};
             expected[102] = Row{102, "AFTER", 2, std::string(300, 'c')};
             EXPECT_EQ(b.rows(), expected);
             ASSERT_EQ(b.close(), 0);
         }},
        {"a file closed and opened again inside the transaction keeps its log",
         [](Env& e) {
             JTable a(e.a), b(e.b);
             ASSERT_EQ(a.open(), 0);
             ASSERT_EQ(a.logout(), 0);
             ASSERT_EQ(a.add(Row{40, "FIRST", 1, std::string(300, 'f')}), 0);
             ASSERT_EQ(a.close(), 0);
             ASSERT_EQ(b.open(), 0);  // A's handles come back with other numbers
             ASSERT_EQ(a.open(), 0);
             // Marks the reopened file as part of the transaction that is still running. The
             // rollback must then undo both the add made before the close and the change made
             // after it.
             ASSERT_EQ(a.logout(), 0);
             ASSERT_EQ(a.change(1, Row{1, "SECOND", 2, ""}), 0);
             ASSERT_EQ(a.rollback(), 0);
             EXPECT_EQ(a.rows(), sample(1, 6));
         }},
        {"an emptied table comes back with a rollback",
         [](Env& e) {
             const auto before = snapshot(e.a);
             {
                 JTable a(e.a);
                 ASSERT_EQ(a.open(), 0);
                 ASSERT_EQ(a.logout(), 0);
                 ASSERT_EQ(a.call(FILE_EMPTY), 0);
                 EXPECT_TRUE(a.rows().empty());
                 // Id 1 was in the table before, so this add succeeds only because the keys were
                 // emptied too; its writes go over the start of files that the rollback has to
                 // restore in full.
                 ASSERT_EQ(a.add(Row{1, "ONLY", 1, "x"}), 0);
                 ASSERT_EQ(a.rollback(), 0);
                 EXPECT_EQ(a.rows(), sample(1, 6));
                 ASSERT_EQ(a.close(), 0);
             }
             EXPECT_EQ(snapshot(e.a), before);
         }},
        {"keys are not built inside a transaction",
         [](Env& e) {
             JTable a(e.a);
             ASSERT_EQ(a.open(), 0);
             ASSERT_EQ(a.logout(), 0);
             EXPECT_EQ(a.call(FILE_BUILD), VDL_E_JOURNAL);
             ASSERT_EQ(a.commit(), 0);
             // The refusal depends on the transaction alone: the same call on the same open file
             // succeeds once it has been committed.
             EXPECT_EQ(a.call(FILE_BUILD), 0);
         }},
        {"a commit in stream mode keeps the header that appends kept in memory",
         [](Env& e) {
             EXPECT_EQ(
                 runChild("dieInTransaction", {e.dir.path(), e.a, policyArgument(), "append in stream mode and commit"}),
                 -1);
             // Appends leave the keys alone: the records are read in file
             // order with the key counts not checked.
             JTable a(e.a, "IGNORECORRUPTIONS=ON");
             ASSERT_EQ(a.open(), 0);
             const Rows rows = a.rows();
             // Six seeded rows and the appended 50, 51 and 52. Had the commit not written the
             // header, the appended records would lie beyond the count on disk and be missed.
             EXPECT_EQ(rows.size(), 9u);
             EXPECT_EQ(rows.count(52), 1u);
             ASSERT_EQ(a.close(), 0);
             Env::seed(e.a, sample(1, 6));  // sound again for the checks after the case
         }},
        {"a transaction still running elsewhere is left alone: a shared open goes on, another answers 56",
         [](Env& e) {
             Signal ready, done;
             const ChildId child =
                 startChild("transactionLeftRunning",
                            {e.dir.path(), e.a, ready.token(), done.token(),
                             journal::flushPolicy() == journal::FlushPolicy::EachWrite ? "write" : "operation"});
             ASSERT_TRUE(ready.wait(20000));
             {
                 JTable a(e.a);
                 ASSERT_EQ(a.recoverOnOpen(), 0);
                 // The exclusive open cannot go on beside a transaction that is still running, and
                 // recovery must not replay its log either, as the owner may yet commit.
                 EXPECT_EQ(a.open(kExclusive), VDL_E_LOG_EXISTS);
             }
             {
                 JTable a(e.a);
                 ASSERT_EQ(a.recoverOnOpen(), 0);
                 ASSERT_EQ(a.open(kShared), 0);
                 // The shared open sees the other process's uncommitted change, which also shows
                 // that its log was not played back.
                 EXPECT_EQ(a.rows().at(1).name, "RUNNING");
             }
             done.post();
             // 0 means that the child's own rollback succeeded, so its log was still intact after
             // both opens here.
             EXPECT_EQ(waitChild(child), 0);
             EXPECT_EQ(e.rowsOf(e.a), sample(1, 6));
         }},
        {"a journal left empty by a process that died before its first write goes at the next begin",
         [](Env& e) {
             EXPECT_EQ(runChild("dieInTransaction", {e.dir.path(), e.a, policyArgument(), "begin"}), -1);
             ASSERT_TRUE(exists(e.journal));
             JTable a(e.a);
             ASSERT_EQ(a.open(), 0);
             // The dead child used the same journal name, so the leftover file is in the way of
             // this begin and must be replaced, not reported as an error.
             EXPECT_EQ(a.logout(), 0);
             EXPECT_EQ(a.commit(), 0);
             EXPECT_FALSE(exists(e.journal));
         }},
    };
    return all;
}

// The flush policy is state of the whole process, so it is set before a test makes its first Env
// and put back afterwards for the other tests of the program.
class Transactions : public ::testing::TestWithParam<journal::FlushPolicy> {
protected:
    void SetUp() override { journal::setFlushPolicy(GetParam()); }
    void TearDown() override { journal::setFlushPolicy(journal::FlushPolicy::EachOperation); }
};

TEST_P(Transactions, BehaveAsDescribed) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new Env for each case keeps one case's files from reaching the next; the trace above
        // names the case in any failure.
        Env env;
        c.body(env);
        // A transaction left running would carry over into the next case, since it belongs to the
        // process and not to the Env.
        EXPECT_FALSE(journal::running());
        env.expectSound(env.a);
        env.expectSound(env.b);
    }
}

// A log left by a dead process, with several entries on disk whose writes
// reached the table, and after them the part of an entry that a crash
// during its append leaves (its writes had not gone out yet): the recovery
// plays back every whole entry, and nothing of the part even where its
// bytes read as a trailer, and leaves the table as it was before the
// transaction.
TEST_P(Transactions, ALogEndingInPartOfAnEntryIsPlayedBackWhole) {
    // The tail each case appends, made from the data file and the key file
    // as the dead process left them and their fileIds in the journal.
    struct Files {
        std::vector<uint8_t> data, key;
        uint16_t dataId = 0, keyId = 0;
    };
    // An entry whose image is what the data file holds at `at`: played
    // back, it writes nothing new.
    auto imageEntry = [](const Files& f, size_t at, uint16_t length) {
        // An entry is the image followed by its trailer, which holds the offset, the length and
        // the file. With the trailer last, a torn append lacks the very part that says what the
        // image is.
        std::vector<uint8_t> entry(f.data.begin() + static_cast<ptrdiff_t>(at),
                                   f.data.begin() + static_cast<ptrdiff_t>(at + length));
        uint8_t trailer[journal::kTrailerSize];
        journal::LogTrailer{static_cast<uint32_t>(at), length, f.dataId}.encode(trailer);
        entry.insert(entry.end(), trailer, trailer + sizeof trailer);
        return entry;
    };
    auto part = [](std::vector<uint8_t> bytes, size_t n) {
        // Keeps the first n bytes of its own copy. The entry for 300 bytes is 308 long, so 305
        // ends inside the trailer and 307 leaves out one byte.
        bytes.resize(n);
        return bytes;
    };
    struct Tail {
        const char* name;
        std::function<std::vector<uint8_t>(const Files&)> bytes;
    };
    const std::vector<Tail> tails = {
        {"one byte", [&](const Files& f) { return part(imageEntry(f, 90, 300), 1); }},
        {"part of the image", [&](const Files& f) { return part(imageEntry(f, 90, 300), 150); }},
        {"the image and part of the trailer", [&](const Files& f) { return part(imageEntry(f, 90, 300), 305); }},
        {"all but the trailer's last byte", [&](const Files& f) { return part(imageEntry(f, 90, 300), 307); }},
        {"whole entries, then part of one",
         [&](const Files& f) {
             // Recovery has to pass over the torn end and still play back these two whole entries,
             // then the dead process's own entries before them.
             std::vector<uint8_t> bytes = imageEntry(f, 200, 64);
             uint8_t cut[journal::kTrailerSize];  // the key file cut back to the size it has
             journal::LogTrailer{static_cast<uint32_t>(f.key.size()), 0, f.keyId}.encode(cut);
             bytes.insert(bytes.end(), cut, cut + sizeof cut);
             // Two thirds of an image of the whole data file: no trailer follows, and the part is
             // long, so the last whole entry lies far from the end of the log.
             const std::vector<uint8_t> torn =
                 part(imageEntry(f, 0, static_cast<uint16_t>(f.data.size())), f.data.size() * 2 / 3);
             bytes.insert(bytes.end(), torn.begin(), torn.end());
             return bytes;
         }},
        {"part of an image with bytes that read as an entry of the key file far past its end",
         [&](const Files& f) {
             // Taken for the last whole entry, it would write 16 bytes 2 MB
             // into the key file, which no older entry cuts back.
             std::vector<uint8_t> bytes = part(imageEntry(f, 90, 300), 16);
             bytes.resize(bytes.size() + journal::kTrailerSize);
             // The 16 bytes in front serve as the image, so these 24 bytes look like a complete
             // entry. With 100 more bytes after them, the false trailer lies in the middle of the
             // tail, where a search back from the end would meet it.
             journal::LogTrailer{0x202020, 16, f.keyId}.encode(bytes.data() + 16);
             const std::vector<uint8_t> rest = part(imageEntry(f, 120, 300), 100);
             bytes.insert(bytes.end(), rest.begin(), rest.end());
             return bytes;
         }},
        {"a sector of zeros (the size reached the disk, the bytes did not)",
         [](const Files&) { return std::vector<uint8_t>(512, 0); }},
    };
    for (const Tail& tail : tails) {
        SCOPED_TRACE(tail.name);
        Env e;
        const auto before = snapshot(e.a);
        ASSERT_EQ(runChild("dieInTransaction", {e.dir.path(), e.a, policyArgument(), "change, add and remove"}), -1);
        Files f{bytesOf(e.a + ".DAT"), bytesOf(e.a + ".K01")};
        // Shows that the dead process's writes reached the data file, so the comparison at the end
        // is not met by an untouched table.
        ASSERT_NE(f.data, before[0]);
        // The image taken at offset 90 with length 300 ends at byte 390, so the file has to reach
        // beyond that.
        ASSERT_GT(f.data.size(), 390u);
        for (const journal::JournalRecord& r : journalRecords(e.journal)) {
            if (r.name == platform::fullPath(e.a + ".DAT")) f.dataId = r.fileId;
            if (r.name == platform::fullPath(e.a + ".K01")) f.keyId = r.fileId;
        }
        // 0 is what both ids start with, so this proves that the journal names the two files.
        // Without real ids the appended entries would point at no file of the table.
        ASSERT_NE(f.dataId, 0);
        ASSERT_NE(f.keyId, 0);
        const std::vector<uint8_t> appended = tail.bytes(f);
        std::ofstream(e.a + ".LOG", std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(appended.data()), static_cast<std::streamsize>(appended.size()));
        {
            JTable a(e.a);
            ASSERT_EQ(a.recoverOnOpen(), 0);
            ASSERT_EQ(a.open(), 0);
            EXPECT_EQ(describe(a.rows()), describe(sample(1, 6)));
        }
        EXPECT_FALSE(exists(e.journal));
        EXPECT_FALSE(exists(e.a + ".LOG"));
        // Byte for byte as before, but for the header's stamp.
        std::vector<std::vector<uint8_t>> after = snapshot(e.a);
        ASSERT_GE(after[0].size(), 85u);
        // Copies the old header bytes over the new ones so that the stamp drops out and the loop
        // can compare whole files.
        std::copy(before[0].begin(), before[0].begin() + 85, after[0].begin());
        for (size_t i = 0; i < after.size(); ++i) {
            // Compares inside EXPECT_TRUE so that a failure prints the two sizes and not the full
            // content of both files.
            EXPECT_TRUE(after[i] == before[i])
                << kExtensions[i] << ": " << after[i].size() << " bytes, " << before[i].size() << " before";
        }
        e.expectSound(e.a);
    }
}

// Runs both tests once per policy. The names returned below become the last part of the test name,
// as in Policies/Transactions.BehaveAsDescribed/EachWrite, and may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Policies, Transactions,
                         ::testing::Values(journal::FlushPolicy::EachWrite, journal::FlushPolicy::EachOperation),
                         [](const auto& info) {
                             return info.param == journal::FlushPolicy::EachWrite ? std::string("EachWrite")
                                                                                  : std::string("EachOperation");
                         });

}  // namespace
}  // namespace vdl::test
