// vdl import: the driver reads a table's structure back, and the schema vdl
// prints makes a table with the same header and descriptors.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "vdl/program.h"
#include "vdl_runner.h"

namespace vdl::test {
namespace {

using nlohmann::json;

std::string schemaWith(const std::string& extra) {
    json s = json::parse(sampleSchema());
    s["keys"].push_back({{"name", "CUS:BYCODE"}, {"components", {"CUS:CODE"}}, {"index", true}});
    s["keys"][1]["nulls_left_out"] = true;
    if (!extra.empty()) s.update(json::parse(extra));
    return s.dump();
}

TEST(VdlImport, PrintsASchemaThatMakesTheSameTable) {
    struct Case {
        const char* what;
        std::string extra;               // merged into the schema
        std::vector<std::string> owner;  // the import's owner option
    };
    const Case cases[] = {
        {"plain", "", {}},
        {"owner and scrambled records", R"({"owner": "SECRET", "scrambled": true})", {"--owner", "SECRET"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeText(dir.file("s.json"), schemaWith(c.extra));
        ASSERT_EQ(runVdl(dir, {"create", "first", "--schema", "s.json"}).status, 0);
        std::vector<std::string> args = {"import", "first"};
        args.insert(args.end(), c.owner.begin(), c.owner.end());
        VdlRun imported = runVdl(dir, args);
        ASSERT_EQ(imported.status, 0) << imported.err;
        const json schema = json::parse(imported.out);
        EXPECT_EQ(schema["fields"][2]["length"], 6);  // the decimal, in bytes
        EXPECT_EQ(schema["memo"]["name"], "CUS:NOTES");
        writeText(dir.file("back.json"), imported.out);
        VdlRun again = runVdl(dir, {"create", "second", "--schema", "back.json"});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(structureBytes(dir.file("first.DAT")), structureBytes(dir.file("second.DAT")));
        // vdl info shows the same structure, read through the same import.
        args[0] = "info";
        args.insert(args.end(), {"--format", "json"});
        VdlRun info = runVdl(dir, args);
        ASSERT_EQ(info.status, 0) << info.err;
        json shown = json::parse(info.out);
        shown.erase("facts");
        for (json& key : shown["keys"]) key.erase("facts");
        shown["memo"].erase("facts");
        json printed = schema;
        printed.erase("owner");
        EXPECT_EQ(shown, printed);
    }
}

TEST(VdlImport, NamesTheProblem) {
    TempDir dir;
    writeText(dir.file("s.json"), schemaWith(R"({"owner": "SECRET"})"));
    ASSERT_EQ(runVdl(dir, {"create", "t", "--schema", "s.json"}).status, 0);
    VdlRun wrong = runVdl(dir, {"import", "t", "--owner", "SECRES"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("cannot import"), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("(36)"), std::string::npos) << wrong.err;
    VdlRun missing = runVdl(dir, {"import", "none"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.DAT"), std::string::npos) << missing.err;
}

// Tables a program declared in ways a schema cannot express are refused,
// naming the field.
TEST(VdlImport, RefusesWhatASchemaCannotExpress) {
    struct Case {
        const char* what;
        std::vector<FieldDecl> fields;
        std::string message;
        size_t patchAt = 0;  // a byte of the data file changed afterwards (0: none)
        uint8_t patch = 0;
    };
    const Case cases[] = {
        {"a group", {{"G:ID", FieldType::Long, 4}, {"G:PAIR", FieldType::Group, 0, {}, 0, {}, {{"G:A", FieldType::Byte, 1}}}},
         "field \"G:PAIR\" is a group"},
        {"an array", {{"G:ID", FieldType::Long, 4}, {"G:LIST", FieldType::Short, 2, {3}}}, "field \"G:LIST\" is an array"},
        // We never write fields that overlap, but a foreign file may hold them.
        {"an overlap", {{"G:ID", FieldType::Long, 4}, {"G:LAST", FieldType::Byte, 1}},
         "field \"G:LAST\" lies at offset 2", 85 + 27 + 17, 2},
    };
    auto driver = Driver::load(VDL_DRIVER_PATH);
    ASSERT_TRUE(driver);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        FileDecl d;
        d.name = dir.file("t");
        d.attributes = VDL_FO_CREATE;
        d.fields = c.fields;
        {
            Declaration decl(d);
            driver->bind(decl);
            ASSERT_EQ(call(decl.file(), FILE_CREATE).error, 0);
        }
        if (c.patchAt) {
            std::vector<uint8_t> bytes = readBytes(dir.file("t.DAT"));
            bytes[c.patchAt] = c.patch;
            writeBytes(dir.file("t.DAT"), bytes);
        }
        VdlRun run = runVdl(dir, {"import", "t"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// Without a table the driver's select-file window asks for it (its events
// from VDL_WINDOW_SCRIPT here), and for its owner.
TEST(VdlImport, AsksForTheTableInTheWindow) {
    TempDir dir;
    writeText(dir.file("s.json"), schemaWith(R"({"owner": "SECRET"})"));
    ASSERT_EQ(runVdl(dir, {"create", "t", "--schema", "s.json"}).status, 0);
    setenv("VDL_WINDOW_SCRIPT", "type 1 t; type 4 SECRET; key 13", 1);
    VdlRun picked = runVdl(dir, {"import"});
    setenv("VDL_WINDOW_SCRIPT", "key 27", 1);
    VdlRun cancelled = runVdl(dir, {"import"});
    unsetenv("VDL_WINDOW_SCRIPT");
    ASSERT_EQ(picked.status, 0) << picked.err;
    const json schema = json::parse(picked.out);
    EXPECT_EQ(schema["owner"], "SECRET");
    EXPECT_EQ(schema["fields"].size(), json::parse(sampleSchema())["fields"].size());
    EXPECT_EQ(cancelled.status, 1);
    EXPECT_EQ(cancelled.out, "");
    EXPECT_EQ(cancelled.err, "");
}

}  // namespace
}  // namespace vdl::test
