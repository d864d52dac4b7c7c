/*
 * Checks when a TraceFile is enabled and what it writes. SetTracePath or the profile supplies the
 * path, which the constructor picks up; operations and messages then become lines in that file.
 * The first test reads the file back after the trace is destroyed and matches it line by line, and
 * the second covers which setting wins.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "temp_dir.h"
#include "vdl/runtime.h"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TraceFile, OneLinePerOperationWithoutTheOwner) {
    vdl::test::TempDir dir;
    const std::string path = dir.file("trace.log");
    vdl::SetTracePath(path.c_str());
    auto* trace = new vdl::TraceFile("Vandrel", nullptr);
    // The trace took its path when it was constructed, so resetting the setting here leaves it
    // logging.
    vdl::SetTracePath(nullptr);
    ASSERT_TRUE(trace->enabled);
    ASSERT_TRUE(trace->Logging());

    auto block = std::make_unique<Drv_FCB>();
    auto key = std::make_unique<Drv_KCB>();
    char fileName[] = "/data/ORDERS.DAT";
    char owner[] = "Secret!Pw";
    char label[] = "ORD:BYNUMBER";
    block->fileName = fileName;
    block->ownerString = owner;
    key->keyLabel = label;
    // This becomes one line with op=0x18 and error=33. The elapsed time varies, so the pattern
    // below accepts any digits there.
    trace->WriteOp(block.get(), key.get(), 0x18, 33, trace->StartTiming());
    trace->WriteOp(block.get(), nullptr, 0x19, 0, trace->StartTiming());
    // A message with a number, as the driver writes lock failures.
    trace->Message("Locking failed with error ");
    // The message above left its line open, so no new one starts. The number is added to the same
    // line, and the null message ends it.
    EXPECT_FALSE(trace->StartLine());
    trace->lineBuffer += "32";
    trace->Message(nullptr);
    // With 1 as the second argument the message ends its own line.
    trace->Message("set by property", 1);
    // The object was made with new and ends through Destroy; the pointer must not be used
    // afterwards.
    trace->Destroy();

    const std::string text = readAll(path);
    EXPECT_EQ(text.find("Secret"), std::string::npos);
    std::istringstream lines(text);
    std::string line;
    const std::regex op(R"(Vandrel /data/ORDERS\.DAT key=(\S+) op=0x(\w\w) error=(-?\d+) time=\d+)");
    std::smatch m;
    ASSERT_TRUE(std::getline(lines, line));
    ASSERT_TRUE(std::regex_match(line, m, op)) << line;
    EXPECT_EQ(m[1], "ORD:BYNUMBER");
    EXPECT_EQ(m[2], "18");
    EXPECT_EQ(m[3], "33");
    ASSERT_TRUE(std::getline(lines, line));
    ASSERT_TRUE(std::regex_match(line, m, op)) << line;
    // An operation without a key block shows a dash in place of the label.
    EXPECT_EQ(m[1], "-");
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "Locking failed with error 32");
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "set by property");
    EXPECT_FALSE(std::getline(lines, line));
}

TEST(TraceFile, ProfileEnablesAndEmptyPathDisables) {
    vdl::test::TempDir dir;
    const std::string ini = dir.file("p.ini");
    std::ofstream(ini) << "[vdltrace]\nfile=" << dir.file("t.log") << "\n";
    Vdl$SetProfilePath(ini.c_str());
    {
        vdl::TraceFile fromProfile("Vandrel", nullptr);
        EXPECT_TRUE(fromProfile.enabled);
        // The profile still names a file, so this shows that an empty path overrides it rather
        // than falling back to it.
        vdl::SetTracePath("");  // off, whatever the profile says
        vdl::TraceFile off("Vandrel", nullptr);
        EXPECT_FALSE(off.enabled);
        // A trace that was constructed disabled can still be started by hand with a path of its
        // own.
        EXPECT_TRUE(off.StartLogging(dir.file("later.log").c_str()));
        off.StopLogging();
        EXPECT_FALSE(off.Logging());
    }
    vdl::SetTracePath(nullptr);
    Vdl$SetProfilePath(nullptr);
}

}  // namespace
