// vdl create and vdl info: a schema becomes a table whose info gives the
// schema back; bad schemas are refused with the field and the problem named.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "vdl_runner.h"

namespace vdl::test {
namespace {

using nlohmann::json;

// Takes its argument by value, so erasing here leaves the caller's copy whole. Facts sit at three
// levels, the table, each key and the memo, and all three go, so that two tables can be compared
// by schema alone.
json withoutFacts(json j) {
    j.erase("facts");
    for (json& k : j["keys"]) k.erase("facts");
    if (j.contains("memo")) j["memo"].erase("facts");
    return j;
}

TEST(VdlCreateInfo, InfoGivesBackTheSchemaThatCreatedTheTable) {
    TempDir dir;
    writeText(dir.file("s.json"), sampleSchema());
    VdlRun created = runVdl(dir, {"create", "cust", "--schema", "s.json"});
    ASSERT_EQ(created.status, 0) << created.err;
    for (const char* f : {"cust.DAT", "cust.K01", "cust.K02", "cust.MEM"}) EXPECT_TRUE(std::filesystem::exists(dir.file(f))) << f;

    VdlRun info = runVdl(dir, {"info", "cust", "--format", "json"});
    ASSERT_EQ(info.status, 0) << info.err;
    json got = json::parse(info.out);
    json want = json::parse(sampleSchema());
    // An assertion rather than an expectation, because the loop below indexes both arrays by the
    // same i.
    ASSERT_EQ(got["fields"].size(), want["fields"].size());
    for (size_t i = 0; i < want["fields"].size(); ++i) {
        // Walks the properties the schema set, not those info answers, so info may add properties
        // of its own. A property missing from the answer reads as null here and fails the
        // comparison with its position and name shown.
        for (auto& [name, value] : want["fields"][i].items()) EXPECT_EQ(got["fields"][i][name], value) << i << " " << name;
    }
    ASSERT_EQ(got["keys"].size(), 2u);
    EXPECT_EQ(got["keys"][0]["name"], "CUS:BYID");
    EXPECT_EQ(got["keys"][0]["unique"], true);
    EXPECT_EQ(got["keys"][1]["components"], json({"CUS:NAME", "CUS:ID"}));
    EXPECT_EQ(got["keys"][1]["unique"], false);
    EXPECT_EQ(got["keys"][1]["case_insensitive"], true);
    EXPECT_EQ(got["keys"][1]["facts"]["depth"], 1);
    EXPECT_EQ(got["keys"][1]["facts"]["entries"], 0);
    EXPECT_EQ(got["memo"]["name"], "CUS:NOTES");
    EXPECT_EQ(got["memo"]["size"], 600);
    EXPECT_EQ(got["facts"]["records"], 0);
    // The sum is 47 bytes. It is written out by field length so that a change to a field of the
    // sample schema can be followed to its term.
    EXPECT_EQ(got["facts"]["record_length"], 4 + 20 + 6 + 8 + 1 + 2 + 6);

    // The JSON form is itself a schema: a table made from it looks the same.
    writeText(dir.file("again.json"), info.out);
    // The file holds the answer of info verbatim, facts included. So create must accept the facts
    // it finds there, although it refuses an unknown property such as the one in the cases of the
    // next test.
    ASSERT_EQ(runVdl(dir, {"create", "copy", "--schema", "again.json"}).status, 0);
    VdlRun copy = runVdl(dir, {"info", "copy", "--format", "json"});
    ASSERT_EQ(copy.status, 0) << copy.err;
    EXPECT_EQ(withoutFacts(json::parse(copy.out)), withoutFacts(got));

    VdlRun text = runVdl(dir, {"info", "cust"});
    ASSERT_EQ(text.status, 0);
    for (const char* s : {"CUS:BYNAME", "cust.K02", "depth 1", "CUS:NOTES", "0 deleted", "picture @s6"})
        EXPECT_NE(text.out.find(s), std::string::npos) << s << "\n" << text.out;
}

// Each case is one schema with one thing wrong and a fragment that stderr must contain. The
// fragment names the field, key or memo where there is one to name, since a schema may hold many
// of them.
TEST(VdlCreateInfo, BadSchemasAreRefusedNamingTheFieldAndTheProblem) {
    struct Case {
        std::string schema;
        const char* message;
    };
    // Two of the cases rest on arithmetic. A decimal packs two digits to a byte less one for the
    // sign, so 3 bytes hold 2 * 3 - 1 = 5 digits and 6 decimal places cannot fit. In the last case
    // 10000 brackets stand inside the outer object, which makes 10001 levels; it must end in a
    // message, not in an exhausted stack. Names with control characters must come back escaped, as
    // \x01, so that they do not reach the terminal raw.
    const Case cases[] = {
        {R"({"fields": [{"name": "A", "type": "int"}]})", R"(field "A": unknown type "int")"},
        {R"({"fields": [{"name": "A", "type": "string"}]})", R"(field "A": a string field needs a length)"},
        {R"({"fields": [{"name": "A", "type": "long", "length": 2}]})", R"(field "A": a long field is 4 bytes long)"},
        {R"({"fields": [{"name": "D", "type": "decimal", "length": 3, "decimals": 6}]})",
         R"(field "D": 3 bytes hold at most 5 decimal places)"},
        {R"({"fields": [{"name": "A", "type": "string", "lenght": 3}]})", R"(field "A": unknown property "lenght")"},
        {R"({"fields": [{"name": "CUS:AVERYLONGFIELDNAME", "type": "byte"}]})",
         R"(field "CUS:AVERYLONGFIELDNAME": the name is longer than the file keeps)"},
        {R"({"fields": [{"name": "A", "type": "byte"}, {"name": "a", "type": "byte"}]})", R"(field "a": the name is used twice)"},
        {R"({"fields": [{"name": "A", "type": "byte", "picture": "@n3"}]})", R"(field "A": only string fields have a picture)"},
        {R"({"fields": [{"name": "A", "type": "byte"}], "keys": [{"name": "K", "components": ["B"]}]})",
         R"(key "K": component "B" is not a field of the table)"},
        {R"({"fields": [{"name": "A", "type": "byte"}], "memo": {"name": "M"}})", R"(memo "M": "size" is missing)"},
        {R"({"fields": []})", "at least one field"},
        {R"({"fields": [{"name": "A", "type": "byte"}],)", "malformed JSON"},
        {R"({"fields": [{"name": "A", "type": "byte", "name": "B"}]})", R"("name" is named twice in one object)"},
        {R"({"fields": [{"name": "A\u0001B", "type": "byte"}]})", R"(field "A\x01B": the name holds a control character)"},
        {R"({"fields": [{"name": "A\u0000", "type": "byte"}]})", R"(field "A\x00": the name holds a control character)"},
        {R"({"fields": [{"name": "A", "type": "byte"}], "keys": [{"name": "K\n", "components": ["A"]}]})",
         R"(key "K\x0A": the name holds a control character)"},
        {R"({"fields": [{"name": "CUS:NOTES", "type": "byte"}], "memo": {"name": "cus:notes", "size": 9}})",
         R"(memo "cus:notes": a field has the same name)"},
        {R"({"fields": )" + std::string(10000, '[') + std::string(10000, ']') + "}", "values nested 10001 levels deep"},
    };
    for (const Case& c : cases) {
        // A new directory for each case, so that a t.DAT found below can only come from this run.
        TempDir dir;
        writeText(dir.file("s.json"), c.schema);
        VdlRun run = runVdl(dir, {"create", "t", "--schema", "s.json"});
        // Keeps the failure text readable: the deeply nested schema alone is over 20000 characters
        // long.
        std::string shown = c.schema.substr(0, 200);
        EXPECT_EQ(run.status, 1) << shown;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << "\n" << run.err;
        // A refused schema must leave no data file behind, or a second create with the corrected
        // schema would be told that the table exists already.
        EXPECT_FALSE(std::filesystem::exists(dir.file("t.DAT"))) << shown;
    }
}

// Separates the two kinds of failure by exit status: 1 when a well-formed command could not do its
// work, 2 when the command line itself is wrong. Scripts can tell them apart without reading the
// message.
TEST(VdlCreateInfo, MissingFilesAndUsageErrors) {
    TempDir dir;
    VdlRun noSchema = runVdl(dir, {"create", "t", "--schema", "none.json"});
    EXPECT_EQ(noSchema.status, 1);
    EXPECT_NE(noSchema.err.find("none.json: cannot be opened"), std::string::npos) << noSchema.err;

    VdlRun noTable = runVdl(dir, {"info", "missing"});
    EXPECT_EQ(noTable.status, 1);
    EXPECT_NE(noTable.err.find("missing.DAT: no such data file"), std::string::npos) << noTable.err;
    // Nothing goes to stdout on failure, so a program reading the output does not take an error
    // for data.
    EXPECT_TRUE(noTable.out.empty());

    writeText(dir.file("s.json"), sampleSchema());
    ASSERT_EQ(runVdl(dir, {"create", "t", "--schema", "s.json"}).status, 0);
    VdlRun again = runVdl(dir, {"create", "t", "--schema", "s.json"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;

    EXPECT_EQ(runVdl(dir, {}).status, 2);
    EXPECT_EQ(runVdl(dir, {"create", "t"}).status, 2) << "--schema is required";
    // The table t exists by now, so the 2 comes from the unknown format and not from a missing
    // table.
    EXPECT_EQ(runVdl(dir, {"dump", "t", "--format", "xml"}).status, 2);
    EXPECT_EQ(runVdl(dir, {"check"}).status, 2);
    for (const char* command : {"create", "load", "info", "dump", "check", "export", "demo"}) {
        VdlRun help = runVdl(dir, {command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_NE(help.out.find("--"), std::string::npos) << command;
    }
    VdlRun version = runVdl(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // output begins with the program's name.
    EXPECT_EQ(version.out.rfind("vdl ", 0), 0u) << version.out;
}

}  // namespace
}  // namespace vdl::test
