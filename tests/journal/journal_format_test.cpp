// Byte layouts of the journal record, the log trailer and the start entry,
// and the journal's name as the profile and the executable make it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "journal/journal_format.h"
#include "journal/journal_name.h"
#include "platform/platform.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::test {
namespace {

using journal::JournalRecord;
using journal::LogTrailer;

TEST(JournalFormat, RecordBytes) {
    uint8_t bytes[journal::kJournalRecordSize];
    std::memset(bytes, 0xEE, sizeof bytes);
    ASSERT_TRUE((JournalRecord{0x0102, 0x0304, "/t/A.DAT"}.encode(bytes)));
    const std::vector<uint8_t> head(bytes, bytes + 12);
    EXPECT_EQ(head, (std::vector<uint8_t>{0x02, 0x01, 0x04, 0x03, '/', 't', '/', 'A', '.', 'D', 'A', 'T'}));
    for (size_t i = 12; i < sizeof bytes; ++i) EXPECT_EQ(bytes[i], 0) << i;
    const JournalRecord back = JournalRecord::decode(bytes);
    EXPECT_EQ(back.fileId, 0x0102);
    EXPECT_EQ(back.parentId, 0x0304);
    EXPECT_EQ(back.name, "/t/A.DAT");
}

TEST(JournalFormat, TrailerBytes) {
    uint8_t bytes[journal::kTrailerSize];
    LogTrailer{0x11223344, 0x5566, 0x7788}.encode(bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8),
              (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77}));
    const LogTrailer t = LogTrailer::decode(bytes);
    EXPECT_EQ(t.position, 0x11223344u);
    EXPECT_EQ(t.length, 0x5566);
    EXPECT_EQ(t.fileId, 0x7788);
}

TEST(JournalFormat, StartEntryBytes) {
    uint8_t bytes[journal::kStartEntrySize];
    ASSERT_TRUE(journal::encodeStartEntry("/j/P.TR$", bytes));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 8), "/j/P.TR$");
    for (size_t i = 8; i < 79; ++i) EXPECT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(std::vector<uint8_t>(bytes + 79, bytes + 87), (std::vector<uint8_t>{0, 0, 0, 0, 79, 0, 0, 0}));
    EXPECT_EQ(journal::decodeNameField(bytes), "/j/P.TR$");
}

// The fixed name fields hold 78 characters and a NUL: a longer name is
// refused whole, never cut.
TEST(JournalFormat, NamesThatDoNotFitAreRefused) {
    uint8_t bytes[journal::kStartEntrySize] = {};
    const std::string fits(78, 'n');
    const std::string tooLong(79, 'n');
    EXPECT_TRUE(journal::encodeStartEntry(fits, bytes));
    EXPECT_EQ(journal::decodeNameField(bytes), fits);
    EXPECT_FALSE(journal::encodeStartEntry(tooLong, bytes));
    EXPECT_FALSE((JournalRecord{1, 0, tooLong}.encode(bytes)));
    EXPECT_FALSE((JournalRecord{1, 0, ""}.encode(bytes)));
}

// ---- the end of a log's whole entries ----

using Bytes = std::vector<uint8_t>;

void putTrailer(Bytes& log, uint32_t position, uint16_t length, uint16_t fileId) {
    uint8_t bytes[journal::kTrailerSize];
    LogTrailer{position, length, fileId}.encode(bytes);
    log.insert(log.end(), bytes, bytes + sizeof bytes);
}

Bytes startEntry() {
    Bytes log(journal::kStartEntrySize);
    EXPECT_TRUE(journal::encodeStartEntry("/j/P.TR$", log.data()));
    return log;
}

// Files 1 to 3 are the log's; an image past 90000 is taken for a stray
// one when the log is torn.
bool known(uint16_t fileId) { return fileId >= 1 && fileId <= 3; }
bool ofThisLog(const LogTrailer& t) { return known(t.fileId); }
bool plausible(const LogTrailer& t) { return uint64_t{t.position} + t.length <= 90000; }

struct Search {
    std::optional<uint64_t> end;
    uint64_t reads = 0;
};

Search search(const Bytes& log) {
    Search s;
    s.end = journal::lastWholeEnd(
        log.size(),
        [&](uint64_t end, uint8_t* out) {
            ++s.reads;
            if (end < journal::kTrailerSize || end > log.size()) return false;
            std::memcpy(out, log.data() + end - journal::kTrailerSize, journal::kTrailerSize);
            return true;
        },
        ofThisLog, plausible);
    return s;
}

// The plain search: the log's end walked down to the start entry, and
// when it does not get there every end of the window from the top, with
// stray-looking images refused.
std::optional<uint64_t> plainSearch(const Bytes& log) {
    auto trailer = [&](uint64_t end) { return LogTrailer::decode(log.data() + end - journal::kTrailerSize); };
    if (log.size() < journal::kStartEntrySize) return std::nullopt;
    const LogTrailer start = trailer(journal::kStartEntrySize);
    if (start.position != 0 || start.length != journal::kNameField || start.fileId != 0) return std::nullopt;
    auto whole = [&](uint64_t at, bool torn) {
        while (at >= journal::kStartEntrySize + journal::kTrailerSize) {
            const LogTrailer t = trailer(at);
            if (t.fileId == 0 || !known(t.fileId) || uint64_t{t.position} + t.length > (uint64_t{1} << 32) ||
                at < journal::kStartEntrySize + journal::kTrailerSize + t.length || (torn && !plausible(t)))
                return false;
            at -= journal::kTrailerSize + t.length;
        }
        return at == journal::kStartEntrySize;
    };
    if (whole(log.size(), false)) return log.size();
    for (uint64_t end = log.size(); end >= journal::kStartEntrySize && log.size() - end <= journal::kTornTailMost;
         --end)
        if (whole(end, true)) return end;
    return std::nullopt;
}

// Image bytes that often read as trailers of the log's files: zeros, small
// numbers, and now and then a trailer whose length leads to an earlier end.
Bytes imageBytes(std::mt19937_64& rng, size_t n, const std::vector<uint64_t>& ends, uint64_t at) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(rng() % 4);
    if (n >= journal::kTrailerSize && rng() % 2 == 0) {
        const size_t where = rng() % (n - journal::kTrailerSize + 1);
        const uint64_t trailerEnd = at + where + journal::kTrailerSize;
        const uint64_t to = ends[rng() % ends.size()];
        const uint64_t length = trailerEnd - journal::kTrailerSize - to;
        if (length <= journal::kMaxImage) {
            const uint32_t position = static_cast<uint32_t>(rng() % 2 == 0 ? rng() : rng() % 20000);
            LogTrailer{position, static_cast<uint16_t>(length), static_cast<uint16_t>(1 + rng() % 3)}.encode(b.data() +
                                                                                                            where);
        }
    }
    return b;
}

uint16_t entryLength(std::mt19937_64& rng) {
    switch (rng() % 8) {
        case 0: return 0;  // a cut back
        case 1: return static_cast<uint16_t>(journal::kMaxImage - rng() % 3);
        default: return static_cast<uint16_t>(rng() % 300);
    }
}

// The search against the plain one, over logs of random entries (their
// images full of bytes that look like trailers) ending in what a crash may
// leave: nothing, part of an entry, whole entries and part of one, zeros,
// garbage; now and then with a trailer the log's files do not include, a
// position past what a trailer can address, or a broken start entry.
TEST(LogEnd, FoundAsThePlainSearchFindsIt) {
    for (uint64_t seed = 1; seed <= 600; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        Bytes log = startEntry();
        bool sound = seed % 97 != 0;  // every whole entry one the search takes
        if (!sound) log[journal::kStartEntrySize - 4] = 78;  // not the start entry's length
        std::vector<uint64_t> ends{log.size()};
        auto append = [&](uint16_t length, uint16_t fileId, uint32_t position) {
            const Bytes image = imageBytes(rng, length, ends, log.size());
            log.insert(log.end(), image.begin(), image.end());
            putTrailer(log, position, length, fileId);
        };
        const size_t entries = rng() % 30;
        for (size_t i = 0; i < entries; ++i) {
            const uint16_t length = entryLength(rng);
            const uint16_t fileId = rng() % 50 == 0 ? 7 : static_cast<uint16_t>(1 + rng() % 3);
            const uint32_t position = rng() % 50 == 0 ? UINT32_MAX : static_cast<uint32_t>(rng() % 20000);
            append(length, fileId, position);
            ends.push_back(log.size());
            sound = sound && known(fileId) && uint64_t{position} + length <= 90000;
        }
        const uint64_t whole = log.size();
        switch (rng() % 5) {
            case 0:
                break;
            case 1:
            case 2: {  // whole entries, and part of one
                for (size_t extra = rng() % 3; extra > 0; --extra) {
                    append(entryLength(rng), static_cast<uint16_t>(1 + rng() % 3), static_cast<uint32_t>(rng() % 20000));
                    ends.push_back(log.size());
                }
                const size_t before = log.size();
                append(entryLength(rng), static_cast<uint16_t>(1 + rng() % 3), static_cast<uint32_t>(rng() % 20000));
                log.resize(before + rng() % (log.size() - before));
                break;
            }
            case 3:
                log.resize(log.size() + 1 + rng() % 2048, 0);
                break;
            default:
                for (size_t n = 1 + rng() % 64; n > 0; --n) log.push_back(static_cast<uint8_t>(rng()));
        }
        const Search found = search(log);
        const std::optional<uint64_t> plain = plainSearch(log);
        ASSERT_EQ(found.end, plain);
        // Every whole entry is found, what follows them aside.
        if (sound && log.size() - whole <= journal::kTornTailMost) {
            EXPECT_GE(*found.end, whole);
        }
    }
}

// A tail that leads every end tried a long way down before it fails: each
// trailer is still read once, not once for every end above it.
TEST(LogEnd, IsFoundReadingEachTrailerOnce) {
    Bytes log = startEntry();
    for (uint32_t i = 0; i < 20000; ++i) {
        log.insert(log.end(), 16, static_cast<uint8_t>(i));
        putTrailer(log, i % 4096 * 16, 16, static_cast<uint16_t>(1 + i % 3));
    }
    const uint64_t whole = log.size();
    putTrailer(log, 0, 0, 9);  // none of the log's files
    while (log.size() + journal::kTrailerSize <= whole + journal::kTornTailMost) putTrailer(log, 0, 0, 1);
    const Search found = search(log);
    ASSERT_EQ(found.end, std::optional<uint64_t>(whole));
    EXPECT_LE(found.reads, journal::kTornTailMost + 20000 + 10);
}

TEST(JournalName, FromTheProfileOrBesideTheExecutable) {
    TempDir dir;
    const std::string ini = dir.file("p.ini");
    const std::string exe = platform::executablePath();
    const std::string native = platform::nativePath(exe);
    // The journal is named for the executable without its extension (".exe"
    // on Windows), in the system's form of a full name.
    const std::string named = native.substr(native.find_last_of('/') + 1);
    const std::string base = named.substr(0, named.find_last_of('.'));
    const std::string exeStem = native.substr(0, native.size() - (named.size() - base.size()));
    auto full = [](const std::string& p) { return platform::fullPath(p); };
    struct Case {
        std::string setting;  // empty: no setting
        std::string expected;
        int32_t error;
    };
    const std::vector<Case> cases = {
        {"", full(exeStem + ".TR$"), 0},
        {dir.path(), full(dir.path() + "/" + base + ".TR$"), 0},
        {dir.path() + "/", full(dir.path() + "/" + base + ".TR$"), 0},
        {dir.path() + "\\", full(dir.path() + "/" + base + ".TR$"), 0},
        {dir.path() + "/./x", full(dir.path() + "/x/" + base + ".TR$"), 0},
        {"/" + std::string(76 - base.size(), 'd'), "", VDL_E_JOURNAL},
    };
    for (const Case& c : cases) {
        std::ofstream(ini) << "[VWV21]\nVDLTMP=" << c.setting << "\n";
        Vdl$SetProfilePath(ini.c_str());
        std::string name;
        const bool fits = exe.size() + 4 < journal::kNameField;
        const int32_t error = journal::formJournalName(&name);
        if (c.setting.empty() && !fits) {
            EXPECT_EQ(error, VDL_E_JOURNAL);
            continue;
        }
        EXPECT_EQ(error, c.error) << c.setting;
        if (c.error == 0) {
            EXPECT_EQ(name, c.expected) << c.setting;
        }
    }
    Vdl$SetProfilePath(nullptr);
}

}  // namespace
}  // namespace vdl::test
