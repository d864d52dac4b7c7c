// Driver options from the driver string and from FILE_SEND.
#include <gtest/gtest.h>

#include "driver_fixture.h"
#include "temp_dir.h"

namespace {

using vdl::test::declare;
using vdl::test::sampleDecl;

struct Step {
    const char* command;
    const char* answer;
    int32_t error;
    uint32_t flagsAfter;  // the three switches of fileFlags after the step
};

constexpr uint32_t kVisible = VDL_FF_DELETED_VISIBLE;
constexpr uint32_t kSkipCount = VDL_FF_SKIP_KEY_COUNT;
constexpr uint32_t kTime = VDL_FF_MAINTAIN_TIME;

TEST(Options, SendCommandsInOrder) {
    vdl::test::TempDir dir;
    auto decl = declare(sampleDecl(dir.file("o")));
    const Step steps[] = {
        {"IGNORESTATUS", "OFF", 0, 0},
        {"IGNORESTATUS=1", "OFF", 0, kVisible},          // only OFF switches it off
        {"ignorestatus", "ON", 0, kVisible},
        {"DELETED", "", vdl::VDL_E_END, kVisible},        // visible, but no current record
        {"ignorestatus=off", "ON", 0, 0},
        {"DELETED", "OFF", 0, 0},
        {"HELD", "OFF", 0, 0},
        // Words compare by prefix; the value is looked for behind the whole
        // word, so this is a query that changes nothing.
        {"IGNORESTATUSX=YES", "OFF", 0, 0},
        {"IGNORESTATUS=YES", "OFF", 0, kVisible},
        {"IGNORECORRUPTIONS=1", "OFF", 0, kVisible},     // only ON switches it on
        {"IgnoreCorruptions = on", "OFF", 0, kVisible | kSkipCount},
        {"MAINTAINHEADERTIME=ON", "OFF", 0, kVisible | kSkipCount | kTime},
        {"MAINTAINHEADERTIME=OFF", "ON", 0, kVisible | kSkipCount},
        {"register", "", 0, kVisible | kSkipCount},       // not the registration command
        {"NOSUCHOPTION=5", "", 0, kVisible | kSkipCount},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        auto r = vdl::call(decl->file(), vdl::FILE_SEND, nullptr, {}, {s.command});
        EXPECT_EQ(r.error, s.error);
        EXPECT_EQ(r.text.value_or("?"), s.answer);
        EXPECT_EQ(decl->file()->block->fileFlags & (kVisible | kSkipCount | kTime), s.flagsAfter);
    }
}

TEST(Options, RecoverOnlyAtRunTime) {
    vdl::test::TempDir dir;
    auto fileDecl = sampleDecl(dir.file("o"));
    fileDecl.driverString = "RECOVER=30 MAINTAINHEADERTIME=ON IGNORESTATUS=ON";
    auto decl = declare(fileDecl);
    auto r = vdl::call(decl->file(), vdl::FILE_SEND, nullptr, {}, {"IGNORECORRUPTIONS"});
    EXPECT_EQ(r.text.value_or("?"), "OFF");
    Drv_FCB* fcb = decl->file()->block;
    EXPECT_EQ(+(fcb->recoverSeconds), 0u);
    EXPECT_EQ(fcb->fileFlags & (kVisible | kTime), kVisible | kTime);

    r = vdl::call(decl->file(), vdl::FILE_SEND, nullptr, {}, {"RECOVER=30"});
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.text.value_or("?"), "");
    EXPECT_EQ(+(fcb->recoverSeconds), 30u);
}

TEST(Options, LongCommandIsCutNotOverflowed) {
    vdl::test::TempDir dir;
    auto decl = declare(sampleDecl(dir.file("o")));
    std::string huge = "MAINTAINHEADERTIME=ON" + std::string(100000, ' ');
    auto r = vdl::call(decl->file(), vdl::FILE_SEND, nullptr, {}, {huge});
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.text.value_or("?"), "OFF");
    EXPECT_TRUE(decl->file()->block->fileFlags & kTime);
}

}  // namespace
