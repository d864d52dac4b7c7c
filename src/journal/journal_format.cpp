#include "journal/journal_format.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "common/le.h"

namespace vdl::journal {

namespace {

bool putName(const std::string& name, uint8_t* field) {
    if (!fitsNameField(name)) return false;
    std::memset(field, 0, kNameField);
    std::memcpy(field, name.data(), name.size());
    return true;
}

}  // namespace

std::string decodeNameField(const uint8_t* field) {
    size_t n = 0;
    while (n < kNameField && field[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
}

bool JournalRecord::encode(uint8_t* out) const {
    if (!fitsNameField(name)) return false;
    le::put16(out, fileId);
    le::put16(out + 2, parentId);
    return putName(name, out + 4);
}

JournalRecord JournalRecord::decode(const uint8_t* in) {
    JournalRecord r;
    r.fileId = le::u16(in);
    r.parentId = le::u16(in + 2);
    r.name = decodeNameField(in + 4);
    return r;
}

void LogTrailer::encode(uint8_t* out) const {
    le::put32(out, position);
    le::put16(out + 4, length);
    le::put16(out + 6, fileId);
}

LogTrailer LogTrailer::decode(const uint8_t* in) { return LogTrailer{le::u32(in), le::u16(in + 4), le::u16(in + 6)}; }

namespace {

// Steps the failed walks of one search may take in all. Most ends tried
// inside a torn entry fail at their first trailer (its file is none of
// the log's); a walk that goes on needs image bytes that read as a run of
// trailers. Past this many the tail is not one a crash leaves.
constexpr uint64_t kFailedStepsMost = 4 * (kTornTailMost + 1);

// Whether the trailer that ends the start entry is {0, 79, 0}.
bool startTrailerAt(const TrailerReader& trailerAt) {
    uint8_t bytes[kTrailerSize];
    if (!trailerAt(kStartEntrySize, bytes)) return false;
    const LogTrailer t = LogTrailer::decode(bytes);
    return t.position == 0 && t.length == kNameField && t.fileId == 0;
}

}  // namespace

std::optional<uint64_t> lastWholeEnd(uint64_t size, const TrailerReader& trailerAt, const EntryCheck& ofThisLog,
                                     const EntryCheck& plausible) {
    if (size < kStartEntrySize || !startTrailerAt(trailerAt)) return std::nullopt;
    const uint64_t lowest = size - kStartEntrySize > kTornTailMost ? size - kTornTailMost : kStartEntrySize;
    // Ends already seen on a walk that failed: a later walk that comes to
    // one fails there too, so no trailer is read twice. (A walk that fails
    // without `plausible` fails with it.)
    std::unordered_set<uint64_t> failed;
    std::vector<uint64_t> walked;
    uint64_t stepsLeft = kFailedStepsMost;
    bool torn = false;  // the log's own end is not whole: `plausible` counts
    for (uint64_t end = size;; --end) {
        if (!failed.contains(end)) {
            walked.clear();
            uint64_t at = end;
            // Every step goes down by a trailer at least: the walk ends.
            while (at >= kStartEntrySize + kTrailerSize && !failed.contains(at)) {
                uint8_t bytes[kTrailerSize];
                if (!trailerAt(at, bytes)) return std::nullopt;
                walked.push_back(at);
                const LogTrailer t = LogTrailer::decode(bytes);
                const uint64_t entry = kTrailerSize + t.length;
                if (t.fileId == 0 || uint64_t{t.position} + t.length > (uint64_t{1} << 32)) break;
                if (at - kStartEntrySize < entry || !ofThisLog(t) || (torn && !plausible(t))) break;
                at -= entry;
            }
            if (at == kStartEntrySize) return end;
            if (walked.size() > stepsLeft) return std::nullopt;
            stepsLeft -= walked.size();
            failed.insert(walked.begin(), walked.end());
        }
        torn = true;
        if (end == lowest) return std::nullopt;
    }
}

bool encodeStartEntry(const std::string& journalName, uint8_t* out) {
    if (!putName(journalName, out)) return false;
    LogTrailer{0, static_cast<uint16_t>(kNameField), 0}.encode(out + kNameField);
    return true;
}

}  // namespace vdl::journal
