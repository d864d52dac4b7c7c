/*
 * Finds what an unfinished transaction left beside a table and words it for the user.
 * findLeftTransaction works from the table's own log, reading its start entry for the journal's
 * name and counting the before-images; findLeftJournal works from the other side, reading the
 * journal in the table's directory for the tables it lists. Both open with deny-all sharing, so a
 * file in use by a running transaction is told from a leftover. JournalDirectory is separate: it
 * sets where this process's journal goes, for as long as the object lives.
 */
#include "left_transaction.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fmt/core.h>

#include "journal/journal_format.h"
#include "journal/journal_name.h"
#include "platform/platform.h"
#include "vdl/runtime.h"

namespace vdl::cli {

LeftTransaction findLeftTransaction(const std::string& dataFile) {
    LeftTransaction left;
    const std::string log = journal::withExtension(dataFile, ".LOG");
    if (!platform::fileExists(log)) return left;
    left.logFile = log;
    int error = 0;
    // The process that runs the transaction holds its log open denying all.
    const int h = platform::openShared(log, platform::kOpenRead, platform::kDenyAll, &error);
    if (h < 0) {
        // Access denied is taken as the running transaction's hold on the log; any other failure
        // to open counts as unreadable.
        left.running = error == platform::kEACCES;
        left.unreadable = !left.running;
        return left;
    }
    std::array<uint8_t, journal::kStartEntrySize> start{};
    const platform::IoResult r = platform::readAt(h, start.data(), start.size(), 0);
    const int64_t size = platform::fileSize(h, &error);
    if (r.error != 0 || r.bytes != start.size() || size < 0 ||
        !journal::LogTrailer::decode(start.data() + journal::kNameField).isStart()) {
        left.unreadable = true;
    } else {
        left.journalFile = journal::decodeNameField(start.data());
        left.journalThere = platform::fileExists(left.journalFile);
        // Walk the entries back from the end; each is its image and trailer.
        uint64_t end = static_cast<uint64_t>(size);
        // Trailers follow their images, so the walk goes backwards: an image of 100 bytes moves
        // end back by kTrailerSize + 100. It stops at the start entry or at the first entry that
        // does not fit, and the guard caps the count at 16777216.
        for (size_t guard = 0; end > journal::kStartEntrySize && guard < (1u << 24); ++guard) {
            std::array<uint8_t, journal::kTrailerSize> t{};
            const platform::IoResult tr = platform::readAt(h, t.data(), t.size(), end - t.size());
            if (tr.error != 0 || tr.bytes != t.size()) break;
            const journal::LogTrailer trailer = journal::LogTrailer::decode(t.data());
            const uint64_t length = journal::kTrailerSize + trailer.length;
            // A length reaching into the start entry would make the unsigned end wrap, so it is
            // tested before the subtraction.
            if (trailer.isStart() || length > end - journal::kStartEntrySize) break;
            end -= length;
            ++left.entries;
        }
    }
    platform::closeHandle(h);
    return left;
}

LeftJournal findLeftJournal(const std::string& dataFile) {
    LeftJournal left;
    const std::string exe = platform::executablePath();
    if (exe.empty()) return left;
    const std::string name = platform::fullPath(
        journal::withExtension(directoryOf(dataFile) + "/" + std::filesystem::path(exe).filename().string(), ".TR$"));
    if (!platform::fileExists(name)) return left;
    int error = 0;
    const int h = platform::openShared(name, platform::kOpenRead, platform::kDenyAll, &error);
    if (h < 0) return left;  // held: its transaction runs
    const int64_t size = platform::fileSize(h, &error);
    const std::string table = platform::fullPath(dataFile);
    bool names = false, logsElsewhere = false;
    std::array<uint8_t, journal::kJournalRecordSize> record{};
    // Only whole records are read; a partial one at the end is ignored.
    for (uint64_t at = 0; size > 0 && at + record.size() <= static_cast<uint64_t>(size); at += record.size()) {
        const platform::IoResult r = platform::readAt(h, record.data(), record.size(), at);
        if (r.error != 0 || r.bytes != record.size()) break;
        ++left.files;
        const journal::JournalRecord listed = journal::JournalRecord::decode(record.data());
        // Listed names are compared with the table's full path, which is why dataFile goes through
        // fullPath first.
        names = names || listed.name == table;
        // A log beside another of its tables: that table's recovery uses it.
        if (listed.parentId == 0 && listed.name != table && platform::fileExists(journal::withExtension(listed.name, ".LOG")))
            logsElsewhere = true;
    }
    platform::closeHandle(h);
    // If the journal lists A and B and B still has its log, asking about A reports nothing,
    // because B's recovery needs the journal.
    if (!logsElsewhere && (left.files == 0 || names)) left.file = name;
    return left;
}

std::string leftTransactionText(const LeftTransaction& left, const std::string& table) {
    if (!left.found()) return {};
    // Running and unreadable are tested before journalThere, which is still false in both states
    // because the start entry was not used.
    if (left.running) return fmt::format("{} is held by a transaction another process runs", left.logFile);
    if (left.unreadable) return fmt::format("{} is left by a transaction that did not end, and cannot be read; run vdl recover {}", left.logFile, table);
    if (!left.journalThere)
        return fmt::format("{} is left without its journal {} (by a committed transaction, or one that ended before its first write); run vdl recover {} to remove it",
                           left.logFile, left.journalFile, table);
    return fmt::format("{} holds {} before-image{} of a transaction that did not end (journal {}); run vdl recover {}",
                       left.logFile, left.entries, left.entries == 1 ? "" : "s", left.journalFile, table);
}

std::string directoryOf(const std::string& dataFile) {
    // Made absolute first, so a bare file name gives the current directory instead of an empty
    // string.
    return std::filesystem::absolute(dataFile).lexically_normal().parent_path().string();
}

JournalDirectory::JournalDirectory(const std::string& directory) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vdl-profile-XXXXXX";
    // mkstemp creates the file and writes the chosen name into pattern, so the descriptor can be
    // closed and the file reopened by name.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error(fmt::format("cannot create a profile file in {}", pattern));
    ::close(fd);
    profile_ = pattern;
    // The unnamed stream closes at the end of this statement, so the setting is on disk before the
    // driver is given the path.
    std::ofstream(profile_) << "[VWV21]\nVDLTMP=" << directory << "\n";
    Vdl$SetProfilePath(profile_.c_str());
    // Comes after the profile path is set, so that the name is formed with VDLTMP in place.
    if (journal::formJournalName(&journal_) != 0)
        throw std::runtime_error(fmt::format("the journal's name in {} is longer than 78 characters", directory));
}

JournalDirectory::~JournalDirectory() {
    if (!profile_.empty()) ::unlink(profile_.c_str());
}

}  // namespace vdl::cli
