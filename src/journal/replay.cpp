// Playing logs back: rollback in the running process, and recovery of a
// transaction a dead process left behind.
//
// Each log is read from its end. For every entry, newest first, its
// before-image is written back (or its file cut back, for an append). Under
// EachWrite the file is then flushed and only then is the entry cut from
// the log; under EachOperation every entry of the log is applied, the files
// are flushed once, and the log is cut back to its start entry in one step.
// Either way nothing leaves a log before its undo is on disk, and a replay
// stopped at any point (a failure, a killed process, a power cut) leaves a
// log whose remaining entries, played again, finish the undo: an entry
// applied twice writes the same bytes, and those of older entries come
// after it.
//
// A log may end in part of an entry: a crash while entries were being
// appended, before the flush that would have let their writes go to the
// files. Play-back starts below it, at the end of the last whole entry
// (lastWholeEnd), and undoes every whole entry: the part has no write on
// disk to undo. A log too short to hold its start entry never got a
// journal record (those follow the start entry's flush): it undoes
// nothing and is removed.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "common/open_handles.h"
#include "journal/journal_format.h"
#include "journal/journal_name.h"
#include "journal/transaction_state.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::journal {

using namespace detail;

namespace {

constexpr size_t kReplayPiece = 2048;
constexpr uint32_t kReadWrite = platform::kOpenReadWrite | platform::kOpenBinary;

// Whether `fileId` is a file whose entries go to the log of `data`: the
// data file itself or one of its key and memo files.
bool logsTo(const LogEntry& data, uint16_t fileId) {
    const LogEntry* target = entryOfId(fileId);
    return target != nullptr && (target->fileId == data.fileId || target->parentId == data.fileId);
}

// The end of the whole entries of a log of `size` bytes, whose start entry
// must name the journal of this transaction; empty when there is none.
// The log's last kTornTailMost bytes and a trailer, where every end tried
// lies, are read once; trailers further down are read one by one.
//
// When the log is torn, its entries are taken only if each image lies
// within its file's size and the log's together. A file keeps the bytes a
// before-image was taken from unless a change the log undoes shrank it,
// and a change that shrinks a file logs all of it first; what escapes the
// bound is an image of bytes the disk never held (writes that made the
// file longer, lost with the power, before the transaction took them).
std::optional<uint64_t> wholeEntriesEnd(const LogEntry& data, uint64_t size) {
    std::array<uint8_t, kNameField> field{};
    platform::IoResult r = platform::readAt(data.logHandle, field.data(), field.size(), 0);
    if (r.error != 0 || r.bytes != field.size() || decodeNameField(field.data()) != txn().journalName)
        return std::nullopt;
    const uint64_t tailFrom = size > kTornTailMost + kTrailerSize ? size - kTornTailMost - kTrailerSize : 0;
    std::vector<uint8_t> tail(static_cast<size_t>(size - tailFrom));
    r = platform::readAt(data.logHandle, tail.data(), tail.size(), tailFrom);
    if (r.error != 0 || r.bytes != tail.size()) return std::nullopt;
    const TrailerReader trailerAt = [&](uint64_t end, uint8_t* out) {
        if (end < kTrailerSize || end > size) return false;
        if (end - kTrailerSize >= tailFrom) {
            std::memcpy(out, tail.data() + static_cast<size_t>(end - kTrailerSize - tailFrom), kTrailerSize);
            return true;
        }
        const platform::IoResult read = platform::readAt(data.logHandle, out, kTrailerSize, end - kTrailerSize);
        return read.error == 0 && read.bytes == kTrailerSize;
    };
    std::vector<std::pair<uint16_t, int64_t>> sizes;  // of the target files, as they are found
    const EntryCheck plausible = [&](const LogTrailer& t) {
        auto known = std::find_if(sizes.begin(), sizes.end(), [&](const auto& s) { return s.first == t.fileId; });
        if (known == sizes.end()) {
            LogEntry* target = entryOfId(t.fileId);
            const int h = target == nullptr ? -1 : targetHandle(*target);
            int error = 0;
            sizes.emplace_back(t.fileId, h < 0 ? -1 : platform::fileSize(h, &error));
            known = sizes.end() - 1;
        }
        return known->second >= 0 && uint64_t{t.position} + t.length <= static_cast<uint64_t>(known->second) + size;
    };
    return lastWholeEnd(
        size, trailerAt, [&](const LogTrailer& t) { return logsTo(data, t.fileId); }, plausible);
}

// Plays back one data file's log. False on any failure; what was applied
// and flushed is cut from the log already.
bool replayLog(LogEntry& data, std::vector<int>& touched) {
    const bool eachEntry = txn().policy == FlushPolicy::EachWrite;
    std::vector<int> unflushed;  // files written since the last flush
    auto settle = [&](uint64_t logLength) {
        for (int h : unflushed)
            if (platform::flushFile(h) != 0) return false;
        unflushed.clear();
        if (platform::truncateFile(data.logHandle, logLength) != 0) return false;
        data.logSize = logLength;
        return true;
    };
    int error = 0;
    const int64_t fileSize = platform::fileSize(data.logHandle, &error);
    if (fileSize < 0) return false;
    // A log shorter than its start entry was cut short by a crash while it
    // was being made: nothing it would have held was written yet.
    if (fileSize < static_cast<int64_t>(kStartEntrySize)) return true;
    const std::optional<uint64_t> whole = wholeEntriesEnd(data, static_cast<uint64_t>(fileSize));
    if (!whole) return false;
    int64_t size = static_cast<int64_t>(*whole);
    std::array<uint8_t, kReplayPiece> buffer{};
    // Every pass takes at least a trailer off the log.
    for (int64_t guard = size / static_cast<int64_t>(kTrailerSize) + 2; guard > 0; --guard) {
        if (size == static_cast<int64_t>(kStartEntrySize)) return unflushed.empty() || settle(kStartEntrySize);
        uint8_t bytes[kTrailerSize];
        platform::IoResult r =
            platform::readAt(data.logHandle, bytes, kTrailerSize, static_cast<uint64_t>(size) - kTrailerSize);
        if (r.error != 0 || r.bytes != kTrailerSize) return false;
        const LogTrailer t = LogTrailer::decode(bytes);
        if (t.isStart() || !logsTo(data, t.fileId)) return false;
        LogEntry* target = entryOfId(t.fileId);
        const int64_t imageStart = size - static_cast<int64_t>(kTrailerSize) - t.length;
        if (imageStart < static_cast<int64_t>(kStartEntrySize)) return false;
        const int h = targetHandle(*target);
        if (h < 0) return false;
        if (std::find(touched.begin(), touched.end(), h) == touched.end()) touched.push_back(h);
        if (t.length == 0) {
            if (platform::truncateFile(h, t.position) != 0) return false;
        } else {
            for (size_t done = 0; done < t.length;) {
                const size_t piece = std::min(kReplayPiece, static_cast<size_t>(t.length - done));
                r = platform::readAt(data.logHandle, buffer.data(), piece, static_cast<uint64_t>(imageStart) + done);
                if (r.error != 0 || r.bytes != piece) return false;
                r = platform::writeAt(h, buffer.data(), piece, uint64_t{t.position} + done);
                if (r.error != 0 || r.bytes != piece) return false;
                done += piece;
            }
        }
        // The undo reaches the disk before the log forgets it.
        if (std::find(unflushed.begin(), unflushed.end(), h) == unflushed.end()) unflushed.push_back(h);
        if (eachEntry && !settle(static_cast<uint64_t>(imageStart))) return false;
        size = imageStart;
    }
    return false;
}

// Steps 2 to 4 of a replay: every data file's log, newest entry first,
// then the end of the transaction. 0 or 65.
int32_t replayAll() {
    Transaction& t = txn();
    std::vector<int> touched;
    int32_t result = 0;
    for (size_t i = t.entries.size(); i-- > 0;) {
        LogEntry& e = t.entries[i];
        if (!e.isData()) continue;
        if (!replayLog(e, touched) || targetHandle(e) < 0) {
            result = VDL_E_REPLAY;
            break;
        }
    }
    // Files the journal opened itself are no block's: nothing to tell them.
    std::vector<int> announced;
    for (const LogEntry& e : t.entries)
        if (!e.openedHere && std::find(touched.begin(), touched.end(), e.fileHandle) != touched.end())
            announced.push_back(e.fileHandle);
    if (result != 0) {
        announceRewritten(announced);
        return result;
    }
    // Every entry applied was flushed on the way: nothing more to flush.
    result = finish(false) == 0 ? 0 : VDL_E_REPLAY;
    announceRewritten(announced);
    return result;
}

// The log list of the journal named in txn(), opened by this process for a
// recovery. 0, a special 1 when there is no journal (nothing to do), 56
// when the journal is held by a running transaction, 65 otherwise. On a
// failure nothing stays open.
constexpr int32_t kNoJournal = 1;

int32_t rebuild() {
    Transaction& t = txn();
    if (!platform::fileExists(t.journalName) || platform::isDirectory(t.journalName)) return kNoJournal;
    int error = 0;
    t.journal = platform::openShared(t.journalName, kReadWrite, platform::kDenyAll, &error);
    if (t.journal < 0) return VDL_E_LOG_EXISTS;
    t.entries.clear();
    const int64_t size = platform::fileSize(t.journal, &error);
    if (size < 0) {
        closeEverything();
        return VDL_E_REPLAY;
    }
    const uint64_t records = static_cast<uint64_t>(size) / kJournalRecordSize;
    for (uint64_t i = 0; i < records; ++i) {
        std::array<uint8_t, kJournalRecordSize> bytes{};
        const platform::IoResult r = platform::readAt(t.journal, bytes.data(), bytes.size(), i * kJournalRecordSize);
        if (r.error != 0 || r.bytes != bytes.size()) break;  // a record cut short by a crash
        const JournalRecord record = JournalRecord::decode(bytes.data());
        LogEntry e;
        e.fileId = record.fileId;
        e.parentId = record.parentId;
        e.fullName = record.name;
        e.fileHandle = registeredHandleOf(record.name, true);
        if (e.fileHandle >= 0) {
            e.openedName = datafile::registeredName(e.fileHandle);
        } else {
            int crt = 0;
            e.fileHandle = datafile::openHandle(record.name, kReadWrite, platform::kDenyAll, &crt);
            if (e.fileHandle < 0)
                e.fileHandle = datafile::openHandle(record.name, kReadWrite, platform::kDenyNone, &crt);
            if (e.fileHandle < 0) {
                closeEverything();
                return VDL_E_REPLAY;
            }
            e.openedName = record.name;
            e.openedHere = true;
        }
        if (record.parentId == 0) {
            e.logName = withExtension(record.name, ".LOG");
            int crt = 0;
            e.logHandle = datafile::openHandle(e.logName, kReadWrite, platform::kDenyAll, &crt);
            if (e.logHandle < 0) {
                if (e.openedHere) datafile::closeHandle(e.fileHandle);
                closeEverything();
                return VDL_E_REPLAY;
            }
        } else {
            LogEntry* data = entryOfId(record.parentId);
            if (data == nullptr || !data->isData()) {
                if (e.openedHere) datafile::closeHandle(e.fileHandle);
                closeEverything();
                return VDL_E_REPLAY;
            }
            e.logHandle = data->logHandle;
        }
        t.entries.push_back(std::move(e));
    }
    return 0;
}

}  // namespace

int32_t rollBack(Drv_FCB* fcb) {
    int32_t result = 0;
    if (running()) {
        // Held writes never reached the files: there is nothing to undo
        // of them.
        const std::vector<int> held = targetHandles();
        dropHeld();
        announceRewritten(held);
        result = replayAll();
    }
    fcb->fileFlags &= ~VDL_FF_IN_TRANSACTION;
    return result;
}

int32_t recoverAbandoned(Drv_FCB* fcb) {
    if (running()) return 0;
    char logName[260] = {};
    if (_drv_ChkName(fcb->fileName, ".LOG", 1, logName, sizeof logName) != 0) return VDL_E_NO_FILE;
    if (!platform::fileExists(logName)) return VDL_E_NO_FILE;
    int error = 0;
    const int log = platform::openShared(logName, kReadWrite, platform::kDenyAll, &error);
    if (log < 0) return VDL_E_LOG_EXISTS;  // its owner is still at work
    const int64_t logSize = platform::fileSize(log, &error);
    if (logSize >= 0 && logSize < static_cast<int64_t>(kStartEntrySize)) {
        // Made by a process that died before its start entry reached the
        // disk: no journal names it yet, and it holds nothing to undo.
        platform::closeHandle(log);
        if (platform::removeFile(logName) != 0 || platform::syncDirectoryOf(logName) != 0) return VDL_E_REPLAY;
        fcb->fileFlags &= ~VDL_FF_IN_TRANSACTION;
        return 0;
    }
    std::array<uint8_t, kNameField> field{};
    const platform::IoResult r = platform::readAt(log, field.data(), field.size(), 0);
    platform::closeHandle(log);
    if (logSize < 0 || r.error != 0 || r.bytes != field.size()) return VDL_E_REPLAY;

    Transaction& t = txn();
    t.journalName = decodeNameField(field.data());
    const int32_t rebuilt = rebuild();
    if (rebuilt == 0 && replayAll() != 0) {
        // Left on disk for a later attempt; this process runs nothing.
        closeEverything();
    }
    fcb->fileFlags &= ~VDL_FF_IN_TRANSACTION;
    return 0;
}

}  // namespace vdl::journal
