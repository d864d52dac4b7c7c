// Open, close and create through the driver entry, as a program does them:
// round trips, declarations that do not match the file, damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../driver/driver_fixture.h"
#include "table_files.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"
#include "vdl/runtime.h"

namespace vdl::test {
namespace {

// Gives each test its own directory and a declaration of the sample table. The members are
// initialised in the order declared, so dir must come before base, and base before fileDecl.
class OpenCloseTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string base = dir.file("cust");
    FileDecl fileDecl = sampleDecl(base);

    // Creates the sample table on disk and gives the declaration back closed.
    void createSample() {
        auto decl = declare(fileDecl);
        // A failed ASSERT leaves just this helper, so the calling test would run on without a
        // table.
        ASSERT_EQ(call(decl->file(), FILE_CREATE).error, 0);
    }
};

TEST_F(OpenCloseTest, CreateThenOpenAndCloseRoundTrip) {
    createSample();
    for (const char* ext : {".DAT", ".K01", ".K02", ".MEM"}) EXPECT_TRUE(exists(base + ext)) << ext;
    EXPECT_EQ(readFile(base + ".K01").size(), 1024u);  // header block and an empty root
    EXPECT_EQ(readFile(base + ".MEM").size(), 6u);
    EXPECT_EQ(leftoverCount(dir.path()), 4u) << "no temporary file may stay behind";

    auto decl = declare(fileDecl);
    // One declaration goes through all the modes, so each close must leave it fit for the next
    // open.
    for (uint32_t mode : {0x42u, 0x22u, 0x12u, 0x40u, 0x0u}) {
        EXPECT_EQ(call(decl->file(), FILE_OPEN, nullptr, {static_cast<intptr_t>(mode)}).error, 0) << mode;
        EXPECT_EQ(call(decl->file(), FILE_CLOSE).error, 0);
    }
}

TEST_F(OpenCloseTest, LockOnAFileNotSharedWritesNothing) {
    createSample();
    auto decl = declare(fileDecl);
    // Taken before the open, so the comparison at the end covers open, lock, unlock and close
    // together.
    std::vector<uint8_t> before = readFile(base + ".DAT");
    ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x22}).error, 0);
    EXPECT_EQ(call(decl->file(), FILE_LOCKf).error, 0);
    EXPECT_EQ(call(decl->file(), FILE_UNLOCK).error, 0);
    EXPECT_EQ(call(decl->file(), FILE_CLOSE).error, 0);
    EXPECT_EQ(readFile(base + ".DAT"), before);
}

TEST_F(OpenCloseTest, StreamModeThenFlushAnswerZero) {
    createSample();
    auto decl = declare(fileDecl);
    ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x42}).error, 0);
    EXPECT_EQ(call(decl->file(), FILE_STREAM).error, 0);
    EXPECT_EQ(call(decl->file(), FILE_FLUSH).error, 0);
    EXPECT_EQ(call(decl->file(), FILE_CLOSE).error, 0);
}

// Each declaration differs from the one the file was made from in one way
// (or two for the last case); the open reports the last failing check.
struct Mismatch {
    const char* what;
    void (*change)(FileDecl&);
    int32_t kind;           // VdlDeclError kind: 1 file, 4 memo
    const char* attribute;
};

// The sample record is 39 bytes with a 20-byte string in fields[1]; making that 22 gives 41. The
// last row adds a 4-byte field, so length and field count are both wrong, and FIELDS is expected
// because its check comes after the one for SIZE.
const Mismatch kMismatches[] = {
    {"record length", [](FileDecl& s) { s.fields[1].elementSize = 22; }, 1, "SIZE"},
    {"memo present", [](FileDecl& s) { s.memos.clear(); }, 1, "MEMOS"},
    {"memo size", [](FileDecl& s) { s.memos[0].size = 2000; }, 4, "SIZE"},
    {"keys", [](FileDecl& s) { s.keys.pop_back(); }, 1, "KEYS"},
    {"fields", [](FileDecl& s) {
         // Splits the 20-byte string into 10 + 10, which keeps the record at 39 bytes and leaves
         // the field count as the difference.
         s.fields[1].elementSize = 10;
         s.fields.insert(s.fields.begin() + 2, FieldDecl{"CUS:CITY", FieldType::String, 10});
     }, 1, "FIELDS"},
    {"arrays", [](FileDecl& s) { s.fields[3] = FieldDecl{"CUS:RATES", FieldType::Long, 4, {2}}; }, 1, "DIM"},
    {"length and fields", [](FileDecl& s) { s.fields.push_back(FieldDecl{"CUS:MORE", FieldType::Long, 4}); }, 1,
     "FIELDS"},
};

TEST_F(OpenCloseTest, DeclarationMismatchesAreReportedAndLeaveTheFileClosed) {
    createSample();
    for (const Mismatch& m : kMismatches) {
        SCOPED_TRACE(m.what);
        // Works on a copy, so that one row's change does not carry over into the next.
        FileDecl changed = fileDecl;
        m.change(changed);
        auto decl = declare(changed);
        EXPECT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x42}).error, VDL_E_REACTIVATE);
        VdlDeclError e{};
        // Every row gets the same error code, so the kind and attribute are what tell the
        // mismatches apart.
        Vdl$LastDeclError(&e);
        EXPECT_EQ(e.kind, m.kind);
        EXPECT_STREQ(e.attribute, m.attribute);
        // Nothing stays open: an exclusive open of the right declaration works.
        auto right = declare(fileDecl);
        // The refused declaration is still alive here, so a handle its open had kept would get in
        // the way of this exclusive open.
        EXPECT_EQ(call(right->file(), FILE_OPEN, nullptr, {0x12}).error, 0);
        EXPECT_EQ(call(right->file(), FILE_CLOSE).error, 0);
    }
}

TEST_F(OpenCloseTest, RecordLengthMismatchWritesOneTraceLine) {
    createSample();
    std::string tracePath = dir.file("trace.log");
    SetTracePath(tracePath.c_str());
    FileDecl changed = fileDecl;
    changed.fields[1].elementSize = 22;  // record of 41 bytes on a file of 39
    auto decl = declare(changed);
    EXPECT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x42}).error, VDL_E_REACTIVATE);
    // Turned off again before the file is read, so that the path does not stay set for later
    // tests.
    SetTracePath(nullptr);
    std::vector<uint8_t> bytes = readFile(tracePath);
    std::string trace(bytes.begin(), bytes.end());
    EXPECT_NE(trace.find("Record Length Mismatch.  Data File Length 39 Record Definition Length 41\n"),
              std::string::npos)
        << trace;
    // Searches from just past the first hit. With no hit at all, npos + 1 wraps to 0 and this
    // check passes, but the one above has then already failed.
    EXPECT_EQ(trace.find("Mismatch", trace.find("Mismatch") + 1), std::string::npos) << "only one check failed";
}

// Damage done to a sound table on disk, and the open's answer.
struct Damage {
    const char* what;
    void (*harm)(const std::string& base);
    int32_t error;
    // Left empty by the rows that open with the default driver settings.
    std::string driverString = {};
};

// The table is created without records, so an entry count patched to 5 cannot be true. That patch
// appears twice: it is refused by default and accepted when the driver string says to ignore
// corruptions.
const Damage kDamages[] = {
    {"truncated header", [](const std::string& b) { truncateTo(b + ".DAT", 40); }, VDL_E_BAD_HEADER},
    {"wrong signature", [](const std::string& b) { patch(b + ".DAT", 0, {0x00, 0x00}); }, VDL_E_BAD_HEADER},
    {"key file missing", [](const std::string& b) { std::remove((b + ".K02").c_str()); }, VDL_E_BAD_KEY},
    {"key header unreadable", [](const std::string& b) { truncateTo(b + ".K01", 10); }, VDL_E_BAD_KEY},
    {"key header of another key", [](const std::string& b) { patch(b + ".K01", 30, {0x02}); }, VDL_E_BAD_KEY},
    {"key entry count off", [](const std::string& b) { patch(b + ".K01", 4, {0x05}); }, VDL_E_BAD_KEY},
    {"entry count off, corruptions ignored", [](const std::string& b) { patch(b + ".K01", 4, {0x05}); }, 0,
     "IGNORECORRUPTIONS=ON"},
    {"memo file missing", [](const std::string& b) { std::remove((b + ".MEM").c_str()); }, VDL_E_MEMO},
};

TEST_F(OpenCloseTest, DamagedFilesGiveTheirCodes) {
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.what);
        // Each round creates the table again under the same name, so FILE_CREATE has to replace
        // the damaged files of the round before.
        createSample();
        d.harm(base);
        FileDecl s = fileDecl;
        s.driverString = d.driverString;
        auto decl = declare(s);
        EXPECT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x42}).error, d.error);
        // The answer is not checked, because the rows that expect an error have nothing open to
        // close.
        call(decl->file(), FILE_CLOSE);
    }
}

TEST_F(OpenCloseTest, OwnerFileWithAlteredHeaderIsRefused) {
    // Set before createSample, which builds the table from fileDecl; later the file would be made
    // without an owner.
    fileDecl.owner = "SECRET";
    createSample();
    {
        auto decl = declare(fileDecl);
        // Shows that the owner string opens the sound file, so the refusal below must come from
        // the altered byte.
        EXPECT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x42}).error, 0);
        call(decl->file(), FILE_CLOSE);
    }
    std::vector<uint8_t> bytes = readFile(base + ".DAT");
    // Flipping a bit changes the byte whatever it holds, where a fixed value might match what is
    // already there.
    patch(base + ".DAT", 30, {static_cast<uint8_t>(bytes[30] ^ 0x01)});
    auto decl = declare(fileDecl);
    EXPECT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x42}).error, VDL_E_BAD_HEADER);
}

TEST_F(OpenCloseTest, OwnerFileOpensOnlyWithItsOwnerString) {
    fileDecl.owner = "SECRET";
    createSample();
    // Only the owner string's whole 16-bit words count, so "SECRET!" would
    // open it as well; these give other words.
    // Without an owner string the header is read as it lies, scrambled, and
    // its fields do not match the declaration.
    const std::pair<const char*, int32_t> owners[] = {
        {"secret", VDL_E_BAD_HEADER}, {"WRONG", VDL_E_BAD_HEADER}, {"SECRETXY", VDL_E_BAD_HEADER}, {"", 47}};
    // "SECRET" makes three 16-bit words. "SECRETXY" begins with the same three but adds a fourth,
    // and is refused like the others.
    for (auto [owner, error] : owners) {
        SCOPED_TRACE(owner);
        FileDecl other = fileDecl;
        other.owner = owner;
        auto decl = declare(other);
        EXPECT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x42}).error, error);
        // A refused open must leave no data handle behind. The unary plus passes a copy of the
        // value, since EXPECT_EQ takes references, which a packed member would not allow.
        EXPECT_EQ(+(decl->file()->block->dataHandle), -1);
    }
    auto decl = declare(fileDecl);
    // After four refusals the right owner string still opens the file, so the failed attempts did
    // not harm it.
    EXPECT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x42}).error, 0);
    call(decl->file(), FILE_CLOSE);
}

TEST_F(OpenCloseTest, StaleKeyDescriptorIsRewrittenOnlyWhenWriting) {
    createSample();
    // Key 2's flags byte: 85 + 27 * 5 fields + 19 + 6 (key 1) + 17.
    const size_t flagsAt = 85 + 27 * 5 + 25 + 17;
    // The offset comes to 262: key 2's descriptor starts at 245, after the header, five fields and
    // key 1, and its flags lie 17 bytes in.
    const uint8_t sound = readFile(base + ".DAT")[flagsAt];
    patch(base + ".DAT", flagsAt, {static_cast<uint8_t>(sound ^ 0x20)});
    auto decl = declare(fileDecl);
    // The read-only open must accept the stale descriptor rather than fail, since a rewrite is not
    // possible there.
    ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x40}).error, 0);
    call(decl->file(), FILE_CLOSE);
    EXPECT_EQ(readFile(base + ".DAT")[flagsAt], sound ^ 0x20) << "a read-only open leaves it";
    ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x42}).error, 0);
    call(decl->file(), FILE_CLOSE);
    // The open in mode 0x42 puts back the bit flipped above, so the byte again equals the one
    // FILE_CREATE wrote.
    EXPECT_EQ(readFile(base + ".DAT")[flagsAt], sound);
}

TEST_F(OpenCloseTest, NameTooLongForTheRegistryIsRefused) {
    std::string longName = dir.file(std::string(90, 'n'));
    FileDecl s = sampleDecl(longName);
    auto decl = declare(s);
    EXPECT_EQ(call(decl->file(), FILE_CREATE).error, VDL_E_NO_NAME);
    EXPECT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x42}).error, VDL_E_NO_NAME);
    // Create must refuse the name without leaving a file behind, not even a temporary one.
    EXPECT_EQ(leftoverCount(dir.path()), 0u);
}

}  // namespace
}  // namespace vdl::test
