// vdl options: the driver's option builder edits a driver string; its
// events come from VDL_WINDOW_SCRIPT here.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vdl_runner.h"

namespace vdl::test {
namespace {

VdlRun optionsWith(const TempDir& dir, const char* script, const std::vector<std::string>& args) {
    setenv("VDL_WINDOW_SCRIPT", script, 1);
    std::vector<std::string> all = {"options"};
    all.insert(all.end(), args.begin(), args.end());
    VdlRun run = runVdl(dir, all);
    unsetenv("VDL_WINDOW_SCRIPT");
    return run;
}

TEST(VdlOptions, PrintsTheStringAfterOkAndNothingAfterCancel) {
    TempDir dir;
    VdlRun ok = optionsWith(dir, "click 2; click 3", {"/ignorestatus=on /RECOVER=30"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "/IGNORESTATUS=ON /MAINTAINHEADERTIME=ON \n");
    EXPECT_NE(ok.err.find("Poorly formed driver string.  RECOVER is not a valid switch"), std::string::npos) << ok.err;

    VdlRun cancel = optionsWith(dir, "click 1; click 4", {"/ignorestatus=on"});
    EXPECT_EQ(cancel.status, 1);
    EXPECT_EQ(cancel.out, "");

    VdlRun unseen = runVdl(dir, {"options"});
    EXPECT_EQ(unseen.status, 1);
    EXPECT_NE(unseen.err.find("cannot be shown"), std::string::npos) << unseen.err;
}

}  // namespace
}  // namespace vdl::test
