// vdl load's values: a decimal the field cannot hold exactly is refused, not
// rounded; decimals and reals take the same forms ("+", exponents); NaN and
// infinity only with --allow-nan; an empty CSV value of a numeric field only
// with --empty-as-zero; a byte-order mark is skipped, --delimiter splits
// CSV, and a file's content shows its format where its suffix does not.
// Text is checked against the table's character set (code page 1252, or
// 437 with --oem), a field's length counts characters, and --encoding
// reads input in another character set. A refused input leaves the table
// as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vdl_runner.h"

namespace vdl::test {
namespace {

struct ValueCase {
    const char* name;
    const char* file;     // its suffix picks the format
    const char* content;  // after the header row for CSV
    std::vector<std::string> options;
    int status;
    const char* fragment;  // in stderr when refused, in the dump when loaded
    bool oem = false;      // the table keeps its text in code page 437
};

TEST(VdlValues, LoadTakesOrRefusesEachForm) {
    const std::string header = "CUS:ID,CUS:BALANCE,CUS:RATE,CUS:LEVEL\n";
    const std::vector<ValueCase> cases = {
        {"json decimal not exact", "a.jsonl", R"({"CUS:ID":1,"CUS:BALANCE":1.005})", {}, 1,
         "field \"CUS:BALANCE\": \"1.005\" has more than 2 decimal places"},
        {"csv decimal not exact", "a.csv", "1,1.005,0,0\n", {}, 1, "has more than 2 decimal places"},
        {"json decimal trailing zeros", "a.jsonl", R"({"CUS:ID":1,"CUS:BALANCE":"1.2500"})", {}, 0,
         R"("CUS:BALANCE":"1.25")"},
        {"json decimal exponent", "a.jsonl", R"({"CUS:ID":1,"CUS:BALANCE":1.5e3})", {}, 0, R"("CUS:BALANCE":"1500.00")"},
        {"csv decimal plus and exponent", "a.csv", "1,+125E-2,0,0\n", {}, 0, R"("CUS:BALANCE":"1.25")"},
        {"decimal exponent too large", "a.csv", "1,1e9,0,0\n", {}, 1, "digits before the point"},
        {"decimal bad exponent", "a.csv", "1,1e,0,0\n", {}, 1, "\"1e\" is not a decimal number"},
        {"csv real plus and exponent", "a.csv", "1,0,+2.5e1,0\n", {}, 0, R"("CUS:RATE":25.0)"},
        {"json real as text", "a.jsonl", R"({"CUS:ID":1,"CUS:RATE":"+1e2"})", {}, 0, R"("CUS:RATE":100.0)"},
        {"csv nan refused", "a.csv", "1,0,nan,0\n", {}, 1, "field \"CUS:RATE\": \"nan\" is not a finite number"},
        {"csv infinity refused", "a.csv", "1,0,-inf,0\n", {}, 1, "is not a finite number"},
        {"json nan text refused", "a.jsonl", R"({"CUS:ID":1,"CUS:RATE":"NaN"})", {}, 1, "is not a finite number"},
        {"csv nan allowed", "a.csv", "1,0,nan,0\n", {"--allow-nan"}, 0, R"("CUS:ID":1)"},
        {"csv empty numeric refused", "a.csv", "1,,0,0\n", {}, 1,
         "a.csv:2: field \"CUS:BALANCE\": an empty value for a numeric field"},
        // Files whose suffix says nothing: the content shows the format.
        {"byte-order mark skipped", "bom.txt", "\xEF\xBB\xBF" "CUS:ID,CUS:LEVEL\n7,3\n", {}, 0, R"("CUS:ID":7)"},
        {"json lines by content", "rows.txt", R"({"CUS:ID":8,"CUS:NAME":"x"})", {}, 0, R"("CUS:ID":8)"},
        {"delimiter", "semi.txt", "CUS:ID;CUS:NAME\n9;\"a;b\"\n", {"--delimiter", ";"}, 0, R"("CUS:NAME":"a;b")"},
        {"delimiter tab", "tab.txt", "CUS:ID\tCUS:LEVEL\n9\t4\n", {"--delimiter", "\\t"}, 0, R"("CUS:LEVEL":4)"},
        {"delimiter a quote", "q.csv", "1,0,0,0\n", {"--delimiter", "\""}, 1, "--delimiter takes one character"},
        {"csv empty numeric as zero", "a.csv", "1,,,\n", {"--empty-as-zero"}, 0,
         R"("CUS:BALANCE":"0.00","CUS:RATE":0.0,"CUS:LEVEL":0)"},
        // Characters: the table's set, lengths in characters, other encodings.
        {"character not in 1252", "n.txt", "CUS:ID,CUS:NAME\n1,ok\n2,Ωmega\n", {}, 1,
         "n.txt:3: field \"CUS:NAME\": the character 'Ω' (U+03A9) is not in code page 1252"},
        {"character beyond the first plane", "n.jsonl", R"({"CUS:ID":1,"CUS:NAME":"a😀"})", {}, 1,
         "the character '😀' (U+1F600) is not in code page 1252"},
        {"length counts characters", "n.jsonl", R"({"CUS:ID":1,"CUS:NAME":"éééééééééééééééééééé"})", {}, 0,
         R"("CUS:NAME":"éééééééééééééééééééé")"},
        {"length in characters refused", "n.jsonl", R"({"CUS:ID":1,"CUS:NAME":"ééééééééééééééééééééé"})", {}, 1,
         "field \"CUS:NAME\": the text is 21 characters long; the field holds 20"},
        {"latin1 input", "l.txt", "CUS:ID,CUS:NAME\n1,caf\xE9\n", {"--encoding", "latin1"}, 0, R"("CUS:NAME":"café")"},
        {"cp1252 input", "w.jsonl", "{\"CUS:ID\":1,\"CUS:NAME\":\"\x80 \x93q\x94\"}", {"--encoding", "windows-1252"}, 0,
         R"("CUS:NAME":"€ “q”")"},
        {"cp437 input", "d.txt", "CUS:ID,CUS:NAME\n1,\x82t\x82 \x9A\n", {"--encoding", "cp437"}, 0, R"("CUS:NAME":"été Ü")"},
        {"cp437 input the table lacks", "d.txt", "CUS:ID,CUS:NAME\n1,x\n2,\xEA\n", {"--encoding", "CP437"}, 1,
         "d.txt:3: field \"CUS:NAME\": the character 'Ω' (U+03A9) is not in code page 1252"},
        {"unknown encoding", "a.csv", "1,0,0,0\n", {"--encoding", "ebcdic"}, 2, "unknown encoding \"ebcdic\""},
        {"oem table takes é", "o.jsonl", R"({"CUS:ID":1,"CUS:NAME":"été Ü £"})", {"--oem"}, 0, R"("CUS:NAME":"été Ü £")",
         true},
        {"oem table lacks À", "o.jsonl", R"({"CUS:ID":1,"CUS:NAME":"À"})", {"--oem"}, 1,
         "o.jsonl:1: field \"CUS:NAME\": the character 'À' (U+00C0) is not in code page 437", true},
        {"oem table lacks €", "o.txt", "CUS:ID,CUS:NAME\n1,\x80\n", {"--oem", "--encoding", "cp1252"}, 1,
         "the character '€' (U+20AC) is not in code page 437", true},
        {"oem character 1252 lacks", "o.txt", "CUS:ID,CUS:NAME\n1,\xEA\n", {"--oem", "--encoding", "cp437"}, 1,
         "the character 'Ω' (U+03A9) is in code page 437, but records reach the driver in code page 1252", true},
        {"oem memo", "o.jsonl", R"({"CUS:ID":1,"CUS:NOTES":"x ± y"})", {"--oem"}, 0, R"("CUS:NOTES":"x ± y")", true},
        {"oem memo lacks ¤", "o.jsonl", R"({"CUS:ID":1,"CUS:NOTES":"¤"})", {"--oem"}, 1,
         "field \"CUS:NOTES\": the character '¤' (U+00A4) is not in code page 437", true},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeText(dir.file("s.json"), sampleSchema());
        std::vector<std::string> create = {"create", "cust", "--schema", "s.json"};
        if (c.oem) create.push_back("--oem");
        ASSERT_EQ(runVdl(dir, create).status, 0);
        const std::string file = c.file;
        const bool csv = file.size() > 4 && file.substr(file.size() - 4) == ".csv";
        writeText(dir.file(file), (csv ? header : std::string()) + c.content);
        const std::vector<uint8_t> before = readBytes(dir.file("cust.dat"));
        std::vector<std::string> args = {"load", "cust", file, "--quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        VdlRun run = runVdl(dir, args);
        if (notServed(run)) GTEST_SKIP() << run.err;
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status != 0) {
            EXPECT_NE(run.err.find(c.fragment), std::string::npos) << run.err;
            EXPECT_EQ(readBytes(dir.file("cust.dat")), before) << "a refused load changed the table";
            continue;
        }
        std::vector<std::string> dumpArgs = {"dump", "cust", "--format", "jsonl"};
        if (c.oem) dumpArgs.push_back("--oem");
        VdlRun dump = runVdl(dir, dumpArgs);
        ASSERT_EQ(dump.status, 0) << dump.err;
        EXPECT_NE(dump.out.find(c.fragment), std::string::npos) << dump.out;
    }
}

}  // namespace
}  // namespace vdl::test
