// vdl options: the driver's option builder edits a driver string; its
// events come from VDL_WINDOW_SCRIPT here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include <functional>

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

// The output of a shell command.
std::string outputOf(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        pclose(p);
    }
    return out;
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

    // Without a script and without a terminal on standard input.
    const std::string unseen = outputOf("'" VDL_EXECUTABLE "' options < /dev/null 2>&1; echo status $?");
    EXPECT_NE(unseen.find("cannot be shown"), std::string::npos) << unseen;
    EXPECT_NE(unseen.find("status 1"), std::string::npos) << unseen;
}

// The builder drawn on a terminal: vdl runs in a tmux session of its own
// (its own server socket), keys are sent to it and its screen is read.
TEST(VdlOptions, OnATerminal) {
    if (std::system("command -v tmux > /dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    TempDir dir;
    const std::string server = "vdl-options-" + std::to_string(getpid());
    const std::string tmux = "tmux -L " + server + " ";
    const std::string run = "cd '" + dir.path() + "' && env -u VDL_WINDOW_SCRIPT TERM=xterm '" VDL_EXECUTABLE
                            "' options '/ignorestatus=on' > out.txt 2> err.txt; echo $? > status.txt";
    ASSERT_EQ(std::system((tmux + "new-session -d -x 100 -y 30 \"" + run + "\"").c_str()), 0);
    auto waitFor = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 100 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return done();
    };
    std::string screen;
    EXPECT_TRUE(waitFor([&] {
        screen = outputOf(tmux + "capture-pane -p 2> /dev/null");
        return screen.find("Maintain Header Time") != std::string::npos;
    })) << screen;
    EXPECT_NE(screen.find("[x] Ignore Status"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[ ] Maintain Header Time"), std::string::npos) << screen;
    EXPECT_NE(screen.find("NOTE:  MEMO data of the deleted records is not recoverable"), std::string::npos) << screen;
    EXPECT_NE(screen.find("< OK >"), std::string::npos) << screen;
    std::system((tmux + "send-keys Enter").c_str());  // on the first box: Enter is OK
    EXPECT_TRUE(waitFor([&] { return readText(dir.file("status.txt")).find('\n') != std::string::npos; }));
    std::system((tmux + "kill-server > /dev/null 2>&1").c_str());
    EXPECT_EQ(readText(dir.file("status.txt")), "0\n") << readText(dir.file("err.txt"));
    EXPECT_EQ(readText(dir.file("out.txt")), "/IGNORESTATUS=ON \n");
}

}  // namespace
}  // namespace vdl::test
