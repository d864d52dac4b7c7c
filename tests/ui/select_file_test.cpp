// The select-file window, run from event scripts: what it delivers, what
// it shows without the owner or the options field, and the import that
// uses it when the declaration names no usable file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "temp_dir.h"
#include "ui/select_file.h"
#include "vdl/windows.h"

namespace {

using namespace vdl;

struct Buffers {
    char name[260] = {};
    char owner[255] = {};
    char options[40] = {};
};

ui::SelectFileRequest requestFor(Buffers& b, bool owner, bool options) {
    ui::SelectFileRequest r;
    r.title = "Pick a table";
    r.filter = "Tables (*.dat)|*.DAT";
    r.defaultExtension = ".DAT";
    r.fileName = b.name;
    r.fileNameSize = sizeof b.name;
    r.owner = b.owner;
    r.ownerSize = sizeof b.owner;
    r.options = b.options;
    r.optionsSize = sizeof b.options;
    r.ownerField = owner;
    r.optionsField = options;
    return r;
}

bool shows(const std::vector<std::string>& shown, const std::string& prefix) {
    return std::any_of(shown.begin(), shown.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
}

TEST(SelectFile, BrowseCancelledThenTypedAndOk) {
    test::TempDir dir;
    const auto before = std::filesystem::current_path();
    Buffers b;
    std::strcpy(b.name, (dir.path() + "/start.dat").c_str());
    ui::SelectFileRequest r = requestFor(b, true, false);
    windows::setScript("click 2; file; type 1 typed.dat   ; type 4 SECRET ; key 13");
    EXPECT_EQ(ui::selectFile(r), 0);
    EXPECT_STREQ(b.name, "typed.dat");  // trailing spaces dropped
    EXPECT_STREQ(b.owner, "SECRET");
    EXPECT_EQ(std::filesystem::current_path(), before);  // the directory is given back after browsing
    const std::vector<std::string> shown = windows::takeShown();
    EXPECT_TRUE(shows(shown, "window Pick a table"));
    EXPECT_TRUE(shows(shown, "file dialog Pick a table"));
    EXPECT_TRUE(shows(shown, "control 3 O&wner :"));
    EXPECT_FALSE(shows(shown, "control 5"));  // no options field
    EXPECT_FALSE(shows(shown, "control 6"));

    // A request without a name starts from the name chosen before; browsing
    // from it picks a file the dialog names.
    Buffers next;
    ui::SelectFileRequest again = requestFor(next, false, true);
    windows::setScript("click 2; file other.dat; type 6 /IGNORESTATUS=ON; click 7");
    EXPECT_EQ(ui::selectFile(again), 0);
    EXPECT_STREQ(next.name, "other.dat");
    EXPECT_STREQ(next.options, "/IGNORESTATUS=ON");
    EXPECT_STREQ(next.owner, "");
    const std::vector<std::string> shownAgain = windows::takeShown();
    EXPECT_FALSE(shows(shownAgain, "control 3"));  // no owner field
    EXPECT_FALSE(shows(shownAgain, "control 4"));
    EXPECT_TRUE(shows(shownAgain, "control 5 O&ptions :"));
}

TEST(SelectFile, EscapeAndCancelAnswer37AndDeliverNothing) {
    for (const char* script : {"type 1 x.dat; key 27", "type 1 x.dat; key 1139", "type 1 x.dat; click 8", ""}) {
        SCOPED_TRACE(script);
        Buffers b;
        std::strcpy(b.name, "kept");
        ui::SelectFileRequest r = requestFor(b, true, false);
        windows::setScript(script);
        EXPECT_EQ(ui::selectFile(r), VDL_E_FILE_OPEN);
        EXPECT_STREQ(b.name, "kept");
        windows::takeShown();
    }
}

TEST(SelectFile, CopiesAreCutToTheirBuffers) {
    Buffers b;
    ui::SelectFileRequest r = requestFor(b, false, true);
    const std::string longText(300, 'o');
    windows::setScript("type 1 " + std::string(300, 'n') + "; type 6 " + longText + "; click 7");
    EXPECT_EQ(ui::selectFile(r), 0);
    EXPECT_EQ(std::strlen(b.name), 255u);     // the entry holds 255 characters
    EXPECT_EQ(std::strlen(b.options), 39u);  // the buffer's size less one
    windows::takeShown();
}

}  // namespace

namespace {

// The import asks for the file when the declaration names none, or names
// one it cannot use as declared (here: the file has an owner, the
// declaration none).
TEST(SelectFile, ImportAsksForTheFileAndItsOwner) {
    test::TempDir dir;
    FileDecl made = test::sampleDecl(dir.file("t"));
    made.owner = "SECRET";
    auto maker = test::declare(made);
    ASSERT_EQ(call(maker->file(), FILE_CREATE).error, 0);
    const std::string dataFile = dir.file("t") + ".DAT";
    auto import = [](Declaration& d) { return call(d.file(), FILE_SEND, nullptr, {}, {"IMPORTFILE"}).error; };

    struct Case {
        const char* what;
        std::string declaredName;
        std::string script;
        int32_t answer;
        uint32_t fields;
    };
    const Case cases[] = {
        {"cancelled", "", "key 27", VDL_E_FILE_OPEN, 0},
        {"OK with no name", "", "key 13", 0, 0},
        {"no owner typed", "", "type 1 " + dataFile + "; key 13", VDL_E_BAD_HEADER, 0},
        {"a wrong owner typed", "", "type 1 " + dataFile + "; type 4 SECRES; key 13", VDL_E_BAD_HEADER, 0},
        {"a missing file chosen", "", "type 1 " + dir.file("none") + "; key 13", VDL_E_NO_FILE, 0},
        {"the owner typed", "", "type 1 " + dataFile + "; type 4 SECRET; key 13", 0, 5},
        {"the declared file needs its owner", dataFile, "type 1 " + dataFile + "; type 4 SECRET; key 13", 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileDecl bare;
        bare.name = c.declaredName;
        auto d = test::declare(bare);
        windows::setScript(c.script);
        EXPECT_EQ(import(*d), c.answer);
        const Drv_FCB* b = d->file()->block;
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(uint32_t{b->fieldCount}, c.fields);
        if (c.fields) {
            EXPECT_EQ(std::string(b->fileName), dataFile);
            ASSERT_NE(b->ownerString, nullptr);
            EXPECT_STREQ(b->ownerString, "SECRET");
        }
        const std::vector<std::string> shown = windows::takeShown();
        EXPECT_TRUE(shows(shown, "window Open Vandrel 2.1 File"));
        EXPECT_TRUE(shows(shown, "control 4"));   // the owner field
        EXPECT_FALSE(shows(shown, "control 6"));  // no options field
    }
}

}  // namespace
