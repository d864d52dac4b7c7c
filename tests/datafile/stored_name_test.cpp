/*
 * Checks how declared names are cut and padded to the fixed width they have in the file, and how a
 * prefix is read back from the stored form. It also checks how the runtime's text values become
 * strings, by count byte, by given length or by terminator.
 */
#include "datafile/stored_name.h"

#include <gtest/gtest.h>

#include <string>

namespace vdl::datafile {
namespace {

std::string text(const StoredName& n) { return std::string(n.begin(), n.end()); }

TEST(StoredName, FieldNamesAreShortenedToSixteenBytes) {
    struct Case {
        const char* name;
        const char* stored;
        const char* prefix;
    };
    // At most 3 bytes of prefix, the colon and 12 bytes of name make up the 16. A name without a
    // colon is also cut to 12, and blanks fill the rest.
    const Case cases[] = {
        {"CUSTOMER:NAME", "CUS:NAME        ", "CUS"},
        {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKL    ", ""},
        {"CUS:ABCDEFGHIJKLMNOP", "CUS:ABCDEFGHIJKL", "CUS"},
        {"AB:ABCDEFGHIJKLMNOP", "AB:ABCDEFGHIJKL ", "AB"},
        {"AB:SHORT", "AB:SHORT        ", "AB"},
        {":X", ":X              ", ""},
        {"LONGPREFIX:ABCDEFGHIJKLMNOP", "LON:ABCDEFGHIJKL", "LON"},
        {"", "                ", ""},
    };
    for (const Case& c : cases) {
        StoredName stored = storedFieldName(c.name);
        EXPECT_EQ(text(stored), c.stored) << c.name;
        NamePrefix prefix = prefixOf(stored);
        // A full prefix has no terminator, so the length is bounded by 3. Shorter ones end at
        // their first zero byte.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(prefix.data()), strnlen(reinterpret_cast<const char*>(prefix.data()), 3)),
                  c.prefix)
            << c.name;
    }
}

TEST(StoredName, KeyAndMemoNames) {
    EXPECT_EQ(text(storedKeyName("ORD:BYCUSTOMERNUMBER")), "ORD:BYCUSTOMERNU");
    EXPECT_EQ(prefixOf(storedKeyName("ORD:BYCUSTOMERNUMBER")), (NamePrefix{'O', 'R', 'D'}));
    EXPECT_EQ(prefixOf(storedKeyName("ORDER:X")), NamePrefix{});  // colon beyond the first 4 bytes
    auto memo = storedMemoName("CUS:NOTESFORTHECUSTOMER");
    EXPECT_EQ(std::string(memo.begin(), memo.end()), "NOTESFORTHEC");
    memo = storedMemoName("NOTES");
    EXPECT_EQ(std::string(memo.begin(), memo.end()), "NOTES       ");

    // The first byte is the count, so the text stops after KEY.
    const char counted[] = "\x03KEYjunk";
    EXPECT_EQ(runtimeText(VdlText{counted, VDL_TEXT_COUNTED}), "KEY");
    EXPECT_EQ(runtimeText(VdlText{"KEYS", 2}), "KE");
    EXPECT_EQ(runtimeText(VdlText{"KEYS", VDL_TEXT_CSTRING}), "KEYS");
    EXPECT_EQ(runtimeText(VdlText{nullptr, 5}), "");
}

}  // namespace
}  // namespace vdl::datafile
