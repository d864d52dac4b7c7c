// Saving before-images: the log entries of a write, and the log and
// journal records a file needs before its first one.
//
// Order on disk for a file's first entry: its data file's log is created
// (emptied, when one was left behind) with its start entry and flushed, the
// log's directory is synced, the journal record is written and the journal
// flushed; only then is a before-image written to the log and relied on.
// The log must be empty on disk before the journal names it: a log left by
// a committed transaction (a crash between the removal of its journal and
// its own) would otherwise come back under the new journal and undo what
// was committed. Under EachOperation the syncs and flushes wait for the
// drain at the end of the operation, which keeps this order and makes them
// all before any held write goes out.
#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "common/open_handles.h"
#include "journal/journal_format.h"
#include "journal/journal_name.h"
#include "journal/transaction_state.h"
#include "platform/platform.h"
#include "vdl/codes.h"

namespace vdl::journal {

using namespace detail;

namespace {

constexpr uint32_t kLogCreate =
    platform::kOpenCreate | platform::kOpenTruncate | platform::kOpenReadWrite | platform::kOpenBinary;
constexpr size_t kCopyPiece = 512;      // before-images are read in pieces of this size
constexpr size_t kEntryImage = 0x8000;  // before-image bytes per log entry at most

bool eachWrite() { return txn().policy == FlushPolicy::EachWrite; }

// Appends a journal record; under EachWrite it is written and flushed at
// once, under EachOperation it waits for the drain (after the new logs'
// start entries are flushed).
int32_t writeJournalRecord(const JournalRecord& record) {
    Transaction& t = txn();
    std::array<uint8_t, kJournalRecordSize> bytes{};
    if (!record.encode(bytes.data())) return report(kUnableToStartLog);
    if (!eachWrite()) {
        t.pendingJournal.insert(t.pendingJournal.end(), bytes.begin(), bytes.end());
        return 0;
    }
    const platform::IoResult r = platform::writeAt(t.journal, bytes.data(), bytes.size(), t.journalSize);
    if (r.error != 0 || r.bytes != bytes.size() || platform::flushFile(t.journal) != 0) {
        // A record that may lie half-written is cut off again.
        platform::truncateFile(t.journal, t.journalSize);
        return report(kUnableToStartLog);
    }
    t.journalSize += bytes.size();
    return 0;
}

// Whether a log left beside the data file still belongs to another
// transaction that may have to be rolled back: its start entry names a
// journal that exists and is not this one. Emptying it would lose that
// transaction's undo.
bool belongsToAnother(const std::string& logName) {
    if (!platform::fileExists(logName)) return false;
    int error = 0;
    const int h =
        platform::openShared(logName, platform::kOpenRead | platform::kOpenBinary, platform::kDenyNone, &error);
    if (h < 0) return false;  // held by a running transaction: creating it fails below
    std::array<uint8_t, kNameField> field{};
    const platform::IoResult r = platform::readAt(h, field.data(), field.size(), 0);
    platform::closeHandle(h);
    if (r.error != 0 || r.bytes != field.size()) return false;
    const std::string journal = decodeNameField(field.data());
    return journal != txn().journalName && platform::fileExists(journal);
}

// The data file's entry with a new log: created, start entry written,
// journal record written.
int32_t makeDataEntry(int handle, const std::string& opened, const std::string& full, bool privateFile,
                      LogEntry** made) {
    Transaction& t = txn();
    const uint16_t fileId = nextFileId();
    if (fileId == 0) return report(kUnableToStartLog);
    const std::string logName = withExtension(full, ".LOG");
    std::array<uint8_t, kStartEntrySize> start{};
    if (!encodeStartEntry(t.journalName, start.data())) return report(logName);
    if (belongsToAnother(logName)) return report(logName);
    int crt = 0;
    const int log = datafile::openHandle(logName, kLogCreate, platform::kDenyAll, &crt);
    if (log < 0) return report(logName);
    const platform::IoResult r = platform::writeAt(log, start.data(), start.size(), 0);
    bool fine = r.error == 0 && r.bytes == start.size();
    if (fine && eachWrite()) fine = platform::flushFile(log) == 0 && platform::syncDirectoryOf(logName) == 0;
    if (!fine) {
        datafile::closeHandle(log);
        platform::removeFile(logName);
        return report(logName);
    }
    if (int32_t error = writeJournalRecord(JournalRecord{fileId, 0, full})) {
        // No record names the log: nothing will look for it.
        datafile::closeHandle(log);
        platform::removeFile(logName);
        return error;
    }
    LogEntry e;
    e.fileId = fileId;
    e.parentId = 0;
    e.fileHandle = handle;
    e.openedName = opened;
    e.fullName = full;
    e.logHandle = log;
    e.logName = logName;
    e.logSize = start.size();
    e.logDirectoryPending = !eachWrite();
    e.logStartPending = !eachWrite();
    e.privateFile = privateFile;
    t.entries.push_back(std::move(e));
    *made = &t.entries.back();
    return 0;
}

// The registry's name of a handle as a full name that fits the journal's
// field; reported when there is none.
int32_t nameOf(int handle, std::string* opened, std::string* full) {
    *opened = datafile::registeredName(handle);
    if (opened->empty()) return report(kUnableToStartLog);
    *full = platform::fullPath(*opened);
    if (!fitsNameField(*full)) return report(kUnableToStartLog);  // refused whole, never cut
    return 0;
}

// The entry of a handle whose file was closed and opened again keeps its
// fileId and its log: the log holds its older before-images.
LogEntry* rebind(const std::string& full, int handle, const std::string& opened, bool privateFile) {
    LogEntry* e = entryOfName(full);
    if (e == nullptr) return nullptr;
    if (e->openedHere && e->fileHandle >= 0 && e->fileHandle != handle) datafile::closeHandle(e->fileHandle);
    e->fileHandle = handle;
    e->openedName = opened;
    e->openedHere = false;
    e->privateFile = privateFile;
    return e;
}

// A file opened denying every other open: its writes may stay held over
// several operations, since nothing else can read it meanwhile.
bool privateTo(const Drv_FCB* fcb) { return fcb->shareFlags == platform::kDenyAll; }

int32_t makeEntry(Drv_FCB* fcb, int handle, LogEntry** made) {
    std::string opened, full;
    if (int32_t error = nameOf(handle, &opened, &full)) return error;
    if ((*made = rebind(full, handle, opened, privateTo(fcb))) != nullptr) return 0;
    if (handle == fcb->dataHandle) return makeDataEntry(handle, opened, full, privateTo(fcb), made);

    // A key or memo file: its data file's entry first.
    LogEntry* data = entryOfHandle(fcb->dataHandle);
    if (data == nullptr) {
        std::string dataOpened, dataFull;
        if (int32_t error = nameOf(fcb->dataHandle, &dataOpened, &dataFull)) return error;
        data = rebind(dataFull, fcb->dataHandle, dataOpened, privateTo(fcb));
        if (data == nullptr) {
            if (int32_t error = makeDataEntry(fcb->dataHandle, dataOpened, dataFull, privateTo(fcb), &data))
                return error;
        }
    }
    const uint16_t dataId = data->fileId;
    const int log = data->logHandle;
    const uint16_t fileId = nextFileId();
    if (fileId == 0) return report(kUnableToStartLog);
    if (int32_t error = writeJournalRecord(JournalRecord{fileId, dataId, full})) return error;
    LogEntry e;
    e.fileId = fileId;
    e.parentId = dataId;
    e.fileHandle = handle;
    e.openedName = opened;
    e.fullName = full;
    e.logHandle = log;
    e.privateFile = privateTo(fcb);
    txn().entries.push_back(std::move(e));
    *made = &txn().entries.back();
    return 0;
}

void appendTrailer(std::vector<uint8_t>& out, uint32_t position, uint16_t length, uint16_t fileId) {
    uint8_t bytes[kTrailerSize];
    LogTrailer{position, length, fileId}.encode(bytes);
    out.insert(out.end(), bytes, bytes + kTrailerSize);
}

// The log entries that undo a write of `length` bytes at `offset`: the
// bytes it overwrites (in entries of at most kEntryImage), and, when it
// reaches past the end, the cut back to the end. Bytes the log undoes
// already (`entry.logged`, or past its lowest cut) are left out, and a cut
// is logged only below the lowest one. `imaged` comes back with the ranges
// imaged and `cut` with the lowest cut, for the entry to take over once
// these entries are in the log.
int32_t entriesFor(int handle, const LogEntry& entry, uint64_t offset, size_t length, std::vector<uint8_t>& out,
                   std::vector<std::pair<uint64_t, uint64_t>>& imaged, uint64_t& cut) {
    int error = 0;
    const int64_t sized = platform::held::sizeBeneath(handle, &error);
    if (sized < 0) return VDL_E_JOURNAL;
    const uint64_t size = static_cast<uint64_t>(sized);
    if (size > UINT32_MAX) return VDL_E_JOURNAL;  // beyond what a trailer can name
    cut = entry.loggedCut;
    const uint64_t end = offset + length;
    entry.logged.forEachGap(offset, std::min({end, size, cut}),
                            [&](uint64_t from, uint64_t to) { imaged.emplace_back(from, to); });
    for (const auto& [from, to] : imaged) {
        for (uint64_t done = from; done < to;) {
            const size_t part = static_cast<size_t>(std::min<uint64_t>(kEntryImage, to - done));
            const size_t at = out.size();
            out.resize(at + part);
            for (size_t copied = 0; copied < part;) {
                const size_t piece = std::min(kCopyPiece, part - copied);
                const platform::IoResult r =
                    platform::held::readBeneath(handle, out.data() + at + copied, piece, done + copied);
                if (r.error != 0 || r.bytes != piece) return VDL_E_JOURNAL;
                copied += piece;
            }
            appendTrailer(out, static_cast<uint32_t>(done), static_cast<uint16_t>(part), entry.fileId);
            done += part;
        }
    }
    if (end > size && size < cut) {
        appendTrailer(out, static_cast<uint32_t>(size), 0, entry.fileId);
        cut = size;
    }
    return 0;
}

}  // namespace

int32_t captureBeforeImage(Drv_FCB* fcb, int handle, uint64_t offset, size_t length) {
    Transaction& t = txn();
    if (t.journal < 0) return 0;
    if (t.hooks.unlogged != nullptr && t.hooks.unlogged(fcb, handle)) return 0;
    LogEntry* e = entryOfHandle(handle);
    if (e == nullptr) {
        if (int32_t error = makeEntry(fcb, handle, &e)) return error;
    }
    LogEntry* data = dataEntryOf(*e);
    if (data == nullptr || data->logHandle < 0) return VDL_E_JOURNAL;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint64_t, uint64_t>> imaged;
    uint64_t cut = 0;
    if (int32_t error = entriesFor(handle, *e, offset, length, bytes, imaged, cut)) return error;
    if (!eachWrite()) {
        data->pendingLog.insert(data->pendingLog.end(), bytes.begin(), bytes.end());
        platform::held::start(handle);
    } else if (!bytes.empty()) {
        const platform::IoResult r = platform::writeAt(data->logHandle, bytes.data(), bytes.size(), data->logSize);
        if (r.error != 0 || r.bytes != bytes.size() || platform::flushFile(data->logHandle) != 0) {
            platform::truncateFile(data->logHandle, data->logSize);
            return VDL_E_JOURNAL;
        }
        data->logSize += bytes.size();
    }
    for (const auto& [from, to] : imaged) e->logged.add(from, to);
    e->loggedCut = cut;
    return 0;
}

int32_t captureWholeFile(Drv_FCB* fcb, int handle) {
    if (!running() || fcb == nullptr || !(fcb->fileFlags & VDL_FF_IN_TRANSACTION) || handle < 0) return 0;
    int error = 0;
    const int64_t size = platform::held::sizeBeneath(handle, &error);
    if (size < 0) return VDL_E_JOURNAL;
    if (size == 0) return captureBeforeImage(fcb, handle, 0, 1);  // an entry that cuts it back to nothing
    for (int64_t at = 0; at < size; at += static_cast<int64_t>(kEntryImage)) {
        const size_t part = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kEntryImage), size - at));
        if (int32_t err = captureBeforeImage(fcb, handle, static_cast<uint64_t>(at), part)) return err;
    }
    return 0;
}

}  // namespace vdl::journal
