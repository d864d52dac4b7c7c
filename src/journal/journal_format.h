// The two files of a transaction on disk: the journal (".TR$"), one per
// process that runs a transaction, and one before-image log (".LOG") per
// data file taking part.
//
// Journal: a sequence of 83-byte records, one for every file that received
// a log entry, in the order the entries were made.
//   off width field            meaning
//     0   2   fileId           the file's number in this transaction: 1, 2, ...
//     2   2   parentId         0 for a data file; for one of its key or memo
//                              files the fileId of that data file
//     4  79   loggedFileName   the file's full name, NUL-terminated, the
//                              rest of the field zero
//
// Log: a sequence of entries, read from its end. Each entry is its
// before-image bytes followed by an 8-byte trailer:
//   off width field            meaning
//     0   4   position         offset in the target file where the logged
//                              write began (for an append: the file's end)
//     4   2   length           before-image bytes in front of this trailer;
//                              0 for an append, undone by cutting the target
//                              back to `position`
//     6   2   fileId           the target's fileId; 0 only in the start entry
// The first entry is the start entry: the journal's full name in 79 bytes
// (NUL-terminated, zero-filled) and the trailer {0, 79, 0}. It leads from a
// log to its journal, and replay stops at it. All numbers little-endian.
//
// Nothing in a log says where it ends but its size, and a crash while an
// entry was being appended can leave the file ending in part of an entry:
// lastWholeEnd finds where the whole entries end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vdl::journal {

constexpr size_t kNameField = 79;  // fixed name fields: 78 characters and a NUL
constexpr size_t kJournalRecordSize = 83;
constexpr size_t kTrailerSize = 8;
constexpr size_t kStartEntrySize = kNameField + kTrailerSize;  // 87
constexpr size_t kMaxImage = 0xFFFF;                           // widest before-image one entry holds

// Whether a name fits a fixed name field whole.
inline bool fitsNameField(const std::string& name) {
    return !name.empty() && name.size() < kNameField && name.find('\0') == std::string::npos;
}

struct JournalRecord {
    uint16_t fileId = 0;
    uint16_t parentId = 0;
    std::string name;

    // Writes the 83 bytes; false (nothing written) when the name does not
    // fit its field.
    bool encode(uint8_t* out) const;
    // Reads 83 bytes; the name ends at the first NUL of its field.
    static JournalRecord decode(const uint8_t* in);
};

struct LogTrailer {
    uint32_t position = 0;
    uint16_t length = 0;
    uint16_t fileId = 0;

    void encode(uint8_t* out) const;
    static LogTrailer decode(const uint8_t* in);
    bool isStart() const { return fileId == 0; }
};

// The 87 bytes of a log's start entry naming `journalName`; false when the
// name does not fit.
bool encodeStartEntry(const std::string& journalName, uint8_t* out);
// The journal name of a start entry's 79-byte field.
std::string decodeNameField(const uint8_t* field);

// The most a log can hold past its last whole entry after a crash: the
// entries appended since the log's last flush reach the disk, if at all,
// as a leading part of what was written, so past the last whole one lies
// less than one entry (kMaxImage bytes of image and a trailer).
constexpr uint64_t kTornTailMost = kMaxImage + kTrailerSize - 1;

// Reads the kTrailerSize bytes that end at `end` of the log into `out`;
// false when they cannot be read.
using TrailerReader = std::function<bool(uint64_t end, uint8_t* out)>;
// Whether the entry of a trailer (fileId never 0) may be one of this log's.
using EntryCheck = std::function<bool(const LogTrailer& trailer)>;

// Where the whole entries of a log of `size` bytes end. An entry is whole
// when its trailer names a file `ofThisLog` accepts, its image lies above
// the start entry and within what a trailer can address, and the entry
// below it is whole too, down to the start entry with its trailer
// {0, 79, 0}. The log's own end, when its entries are whole; otherwise
// the largest end no more than kTornTailMost below it whose entries are
// whole and every one `plausible` too: the bytes of a torn entry can read
// as trailers, and a stray one is far more often refused by where it says
// its image lies than by the file it names. The bytes past that end are
// part of an entry whose append never finished; since a write reaches its
// file only after its entry is flushed, nothing of that entry is there to
// undo. Empty when there is no such end, when a trailer cannot be read, or
// when the ends tried fail by more steps than a torn tail explains.
// Whether the start entry names the right journal is the caller's to
// check.
std::optional<uint64_t> lastWholeEnd(uint64_t size, const TrailerReader& trailerAt, const EntryCheck& ofThisLog,
                                     const EntryCheck& plausible);

}  // namespace vdl::journal
