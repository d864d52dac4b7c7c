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
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace vdl::journal
