// What a transaction that did not end leaves beside a table: the table's
// before-image log (ORDERS.LOG beside ORDERS.DAT), whose start entry names
// the journal of the process that ran it. check reports it, recover undoes
// it. Read only; nothing here writes.
#pragma once

#include <cstddef>
#include <string>

namespace vdl::cli {

struct LeftTransaction {
    std::string logFile;       // empty: the table has no log
    std::string journalFile;   // the journal the log's start entry names
    bool journalThere = false; // false: the transaction was committed, the log is a leftover
    bool running = false;      // the log is held open: its transaction still runs in another process
    bool unreadable = false;   // the log has no readable start entry
    size_t entries = 0;        // before-images after the start entry
    bool found() const { return !logFile.empty(); }
};

LeftTransaction findLeftTransaction(const std::string& dataFile);

// The journal vdl's own transactions keep in the table's directory, when
// one is there that no running transaction holds and that names the table
// or no file at all (a process that died before its first write, or a
// recovery cut short after the logs went): nothing is left to undo through
// it once the table has no log, and recover removes it.
struct LeftJournal {
    std::string file;        // empty: none that concerns the table
    size_t files = 0;        // files it lists
    bool found() const { return !file.empty(); }
};
LeftJournal findLeftJournal(const std::string& dataFile);

// "the transaction of journal X left N before-images in Y; run vdl recover"
// and the like; empty when nothing is left.
std::string leftTransactionText(const LeftTransaction& left, const std::string& table);

// Points this process's journal at `directory` (the profile setting VDLTMP
// of section VWV21, through a profile file of its own in the temporary
// directory), so that vdl's transactions work wherever vdl is installed.
// The profile file is removed when the object goes.
class JournalDirectory {
public:
    explicit JournalDirectory(const std::string& directory);
    ~JournalDirectory();
    JournalDirectory(const JournalDirectory&) = delete;
    JournalDirectory& operator=(const JournalDirectory&) = delete;
    // The journal's full name, as the driver forms it.
    const std::string& journalFile() const { return journal_; }

private:
    std::string profile_, journal_;
};

// The directory of a data file, as a full name.
std::string directoryOf(const std::string& dataFile);

}  // namespace vdl::cli
