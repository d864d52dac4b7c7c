/*
 * Writes a small profile, points the runtime at it and looks keys up through _DrvGetProfileString.
 * A table of cases covers name matching, trimming, defaults and short buffers, each checked by
 * text and returned length. A path with no file behind it must then give the default as well.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "temp_dir.h"
#include "vdl/runtime.h"

namespace {

TEST(Profile, ReadsSectionsKeysAndDefaults) {
    vdl::test::TempDir dir;
    const std::string ini = dir.file("prog.ini");
    // The temporary stream closes at the end of this statement, so the text is written before the
    // first lookup.
    std::ofstream(ini) << "; comment\n"
                          "[Other]\nVDLTMP=/wrong\n"
                          "[ vwv21 ]\n  vdltmp =  /tmp/journal  \n# another comment\nEmpty=\n"
                          "[VDLTRACE]\nFile=/tmp/trace.log\n";
    Vdl$SetProfilePath(ini.c_str());
    struct Case {
        const char* section;
        const char* key;
        uint32_t size;
        std::string expected;
    };
    const Case cases[] = {
        {"VWV21", "VDLTMP", 64, "/tmp/journal"},   // names ignore case, blanks trimmed
        {"Other", "vdltmp", 64, "/wrong"},
        {"VWV21", "Empty", 64, ""},
        {"VWV21", "Missing", 64, "dflt"},          // the default
        {"Nowhere", "VDLTMP", 64, "dflt"},
        {"VDLTRACE", "File", 5, "/tmp"},           // cut to the buffer
    };
    for (const Case& c : cases) {
        char out[64];
        const uint32_t n = _DrvGetProfileString(c.section, c.key, "dflt", out, c.size);
        EXPECT_EQ(std::string(out), c.expected) << c.section << "/" << c.key;
        // The count leaves out the terminator: a buffer of 5 takes "/tmp" and its NUL, and the
        // answer is 4.
        EXPECT_EQ(n, c.expected.size());
    }
    Vdl$SetProfilePath(dir.file("missing.ini").c_str());
    char out[16];
    _DrvGetProfileString("VWV21", "VDLTMP", "dflt", out, sizeof out);
    EXPECT_STREQ(out, "dflt");
    Vdl$SetProfilePath(nullptr);
}

}  // namespace
