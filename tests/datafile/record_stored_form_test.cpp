// Records of scrambled and OEM files: stored in their own form, given back
// to the program in its form, and the program's buffer never altered by a
// write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../driver/driver_fixture.h"
#include "datafile/record_prefix.h"
#include "record_tables.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"

namespace vdl::test {
namespace {

struct FormCase {
    const char* name;
    TableOptions options;
};

TEST(RecordStoredForm, ScrambledAndOemRecordsRoundTrip) {
    TableOptions scrambled;
    scrambled.scrambled = true;
    TableOptions oem;
    oem.oem = true;
    TableOptions both = scrambled;
    both.oem = true;
    for (const FormCase& c : {FormCase{"scrambled", scrambled}, FormCase{"oem", oem}, FormCase{"both", both}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto decl = declare(recordTableDecl(dir.file("form"), c.options));
        ASSERT_EQ(call(decl->file(), FILE_CREATE).error, 0);
        ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x42}).error, 0);

        decl->setInt("REC:NUMBER", 0x01020304);
        decl->setString("REC:NAME", "Caf\xE9 M\xFCller");  // accented letters of the program's set
        decl->setInt("REC:FLAGS", 7);
        const std::vector<uint8_t> plain(decl->record(), decl->record() + decl->recordLength());
        ASSERT_EQ(call(decl->file(), FILE_ADD).error, 0);
        EXPECT_EQ(std::vector<uint8_t>(decl->record(), decl->record() + decl->recordLength()), plain)
            << "the write leaves the program's buffer alone";

        const std::vector<uint8_t> slot = rawSlot(*decl, 1);
        ASSERT_EQ(slot.size(), datafile::kPrefixSize + plain.size());
        EXPECT_EQ(slot[0], datafile::kStatusAdded);
        const std::vector<uint8_t> stored(slot.begin() + datafile::kPrefixSize, slot.end());
        EXPECT_NE(stored, plain) << "the stored form differs from the program's";
        if (!c.options.scrambled) {
            // Only the text changes its set: the number stays as it is.
            EXPECT_EQ(std::memcmp(stored.data(), plain.data(), 4), 0);
        }

        std::memset(decl->record(), 0, decl->recordLength());
        ASSERT_EQ(call(decl->file(), FILE_GETfl, nullptr, {1}).error, 0);
        EXPECT_EQ(std::vector<uint8_t>(decl->record(), decl->record() + decl->recordLength()), plain);

        // A put rewrites in the stored form as well.
        decl->setString("REC:NAME", "\xC5ngstr\xF6m");
        const std::vector<uint8_t> changed(decl->record(), decl->record() + decl->recordLength());
        ASSERT_EQ(call(decl->file(), FILE_PUT).error, 0);
        ASSERT_EQ(call(decl->file(), FILE_CLOSE).error, 0);
        ASSERT_EQ(call(decl->file(), FILE_OPEN, nullptr, {0x42}).error, 0);
        ASSERT_EQ(call(decl->file(), FILE_GETfl, nullptr, {1}).error, 0);
        EXPECT_EQ(std::vector<uint8_t>(decl->record(), decl->record() + decl->recordLength()), changed);
        call(decl->file(), FILE_CLOSE);
    }
}

}  // namespace
}  // namespace vdl::test
