// Byte layouts of the journal record, the log trailer and the start entry,
// and the journal's name as the profile and the executable make it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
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
