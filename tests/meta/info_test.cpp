// `vdl info` shows what the driver's properties answer for a person, and
// never a table's owner string: only whether the table has one.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace {

// Runs vdl in `dir` with `args` (no shell quoting needed) and answers its
// standard output; the exit status goes to *status.
std::string runVdl(const vdl::test::TempDir& dir, const std::string& args, int* status) {
    const std::string command = "cd '" + dir.path() + "' && '" VDL_TOOL_PATH "' " + args + " 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    *status = ::pclose(pipe);
    return out;
}

TEST(VdlInfoProperties, DriverFactsShownAndTheOwnerNever) {
    vdl::test::TempDir dir;
    std::ofstream(dir.file("s.json")) << R"({"fields": [{"name": "A:ID", "type": "long"}],
        "keys": [{"name": "A:BYID", "components": ["A:ID"], "unique": true}],
        "owner": "Sesame-42", "scrambled": true})";
    int status = -1;
    runVdl(dir, "create t --schema s.json", &status);
    ASSERT_EQ(status, 0);

    const std::string text = runVdl(dir, "info t --owner Sesame-42", &status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("owner       set"), std::string::npos) << text;
    EXPECT_NE(text.find("driver      Vandrel"), std::string::npos) << text;
    EXPECT_NE(text.find("trace off"), std::string::npos) << text;
    EXPECT_EQ(text.find("Sesame"), std::string::npos) << text;

    const std::string json = runVdl(dir, "info t --owner Sesame-42 --format json", &status);
    EXPECT_EQ(status, 0) << json;
    EXPECT_NE(json.find("\"owner_set\": true"), std::string::npos) << json;
    EXPECT_NE(json.find("\"name\": \"Vandrel\""), std::string::npos) << json;
    EXPECT_EQ(json.find("Sesame"), std::string::npos) << json;
}

}  // namespace
