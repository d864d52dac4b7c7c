// vdl get, find, put and delete, and load --replace / --skip-duplicates:
// one table of cases, each run against a fresh small table, with the exit
// status, a fragment of what vdl says, and whether the table is unchanged
// (its dump in key order before and after), or else what a reading shows
// afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vdl_runner.h"

namespace vdl::test {
namespace {

const char* kSchema = R"({
  "fields": [
    {"name": "ORD:ID",    "type": "long"},
    {"name": "ORD:NAME",  "type": "string", "length": 12},
    {"name": "ORD:CITY",  "type": "string", "length": 10},
    {"name": "ORD:TOTAL", "type": "decimal", "length": 5, "decimals": 2}
  ],
  "keys": [
    {"name": "ORD:BYID",   "components": ["ORD:ID"]},
    {"name": "ORD:BYNAME", "components": ["ORD:NAME", "ORD:ID"], "unique": false, "case_insensitive": true},
    {"name": "ORD:BYCITY", "components": ["ORD:CITY"]}
  ]
})";

const char* kRows =
    "ORD:ID,ORD:NAME,ORD:CITY,ORD:TOTAL\n"
    "1,anna,Oslo,10.50\n"
    "2,Bert,Rome,2\n"
    "3,carl,Bern,0.25\n"
    "4,Bert,Lima,7\n";

struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;  // in stdout or stderr
    bool unchanged;
    // When the table changes: a command run afterwards and what it prints.
    std::vector<std::string> after = {};
    std::string afterSays = {};
};

void PrintTo(const Case& c, std::ostream* os) {
    for (const std::string& a : c.args) *os << a << ' ';
}

class VdlRecords : public ::testing::TestWithParam<Case> {};

TEST_P(VdlRecords, Case) {
    const Case& c = GetParam();
    TempDir dir;
    writeText(dir.file("s.json"), kSchema);
    writeText(dir.file("rows.csv"), kRows);
    writeText(dir.file("again.csv"),
              "ORD:ID,ORD:NAME,ORD:CITY,ORD:TOTAL\n"
              "2,Bertha,Rome,3\n"    // the same ID and city as record 2
              "5,eve,Kiev,1\n");     // new
    writeText(dir.file("clash.csv"),
              "ORD:ID,ORD:NAME,ORD:CITY,ORD:TOTAL\n"
              "2,Bertha,Oslo,3\n");  // ID of record 2, city of record 1
    ASSERT_EQ(runVdl(dir, {"create", "ord", "--schema", "s.json"}).status, 0);
    VdlRun load = runVdl(dir, {"load", "ord", "rows.csv"});
    if (notServed(load)) GTEST_SKIP() << load.err;
    ASSERT_EQ(load.status, 0) << load.err;
    auto dump = [&] { return runVdl(dir, {"dump", "ord", "--key", "ord:byid", "--format", "jsonl"}).out; };
    const std::string before = dump();

    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, "ord");
    VdlRun run = runVdl(dir, args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << "said: " << run.out << run.err;
    if (c.unchanged) {
        EXPECT_EQ(dump(), before);
    }
    if (!c.after.empty()) {
        std::vector<std::string> after = c.after;
        after.insert(after.begin() + 1, "ord");
        VdlRun check = runVdl(dir, after);
        EXPECT_NE((check.out + check.err).find(c.afterSays), std::string::npos) << check.out << check.err;
    }
    VdlRun check = runVdl(dir, {"check", "ord"});
    EXPECT_EQ(check.status, 0) << check.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VdlRecords,
    ::testing::Values(
        // get: by full or prefix-less name, case ignored; absent; wrong count; bad value
        Case{{"get", "--key", "ORD:BYID", "3"}, 0, "3,carl,Bern,0.25", true},
        Case{{"get", "--key", "byid", "2", "--format", "jsonl"}, 0, R"({"ORD:ID":2,"ORD:NAME":"Bert")", true},
        Case{{"get", "--key", "ByName", "BERT", "4", "--format", "json"}, 0, R"("ORD:CITY":"Lima")", true},
        Case{{"get", "--key", "byid", "9"}, 1, "no record has ORD:BYID = \"9\"", true},
        Case{{"get", "--key", "byname", "anna"}, 1, "has 2 components (ORD:NAME, ORD:ID); 1 value given", true},
        Case{{"get", "--key", "byid", "x"}, 1, "ORD:ID", true},
        Case{{"get", "--key", "nokey", "1"}, 1, "no key \"nokey\" (keys: ORD:BYID, ORD:BYNAME, ORD:BYCITY)", true},
        // find: both ends included, key order, a leading part of the key, limit
        Case{{"find", "--key", "byid", "--from", "2", "--to", "3"}, 0, "ORD:ID,ORD:NAME,ORD:CITY,ORD:TOTAL\n2,Bert,Rome,2.00\n3,carl,Bern,0.25\n2 records", true},
        Case{{"find", "--key", "byname", "--from", "bert", "--to", "BERT", "--format", "jsonl"}, 0,
             "{\"ORD:ID\":2,\"ORD:NAME\":\"Bert\",\"ORD:CITY\":\"Rome\",\"ORD:TOTAL\":\"2.00\"}\n"
             "{\"ORD:ID\":4,\"ORD:NAME\":\"Bert\",\"ORD:CITY\":\"Lima\",\"ORD:TOTAL\":\"7.00\"}\n", true},
        Case{{"find", "--key", "bycity", "--to", "Lima", "--quiet"}, 0, "ORD:TOTAL\n3,carl,Bern,0.25\n4,Bert,Lima,7.00\n", true},
        Case{{"find", "--key", "byid", "--from", "2", "--limit", "1", "--quiet"}, 0, "ORD:TOTAL\n2,Bert,Rome,2.00\n", true},
        Case{{"find", "--key", "byid", "--from", "5"}, 0, "0 records", true},
        // put: one field or more, prefix-less field names; refusals leave the table as it was
        Case{{"put", "--key", "byid", "2", "--set", "city=Paris", "--set", "ORD:total=9.99"}, 0, "changed 1 record", false,
             {"get", "--key", "byid", "2"}, "2,Bert,Paris,9.99"},
        Case{{"put", "--key", "byid", "9", "--set", "city=Paris"}, 1, "no record has ORD:BYID = \"9\"", true},
        Case{{"put", "--key", "byid", "2", "--set", "city=Oslo"}, 1, "another record has that value of a unique key", true},
        Case{{"put", "--key", "byid", "2", "--set", "nofield=1"}, 1, "no field \"nofield\"", true},
        Case{{"put", "--key", "byid", "2", "--set", "city=far too long a city"}, 1, "ORD:CITY", true},
        Case{{"put", "--key", "byid", "2", "--set", "total=12345678.9"}, 1, "ORD:TOTAL", true},
        // delete
        Case{{"delete", "--key", "bycity", "Rome"}, 0, "deleted 1 record", false, {"get", "--key", "byid", "2"}, "no record has"},
        Case{{"delete", "--key", "byid", "7"}, 1, "no record has ORD:BYID = \"7\"", true},
        // load again: refused at the first duplicate, or replacing, or skipping
        Case{{"load", "again.csv"}, 1, "0 records were added before it, none after", true},
        Case{{"load", "again.csv", "--replace"}, 0, "added 1 record to ord.DAT, 1 record replaced", false,
             {"find", "--key", "byid", "--from", "2", "--to", "5"}, "2,Bertha,Rome,3.00\n3,carl,Bern,0.25\n4,Bert,Lima,7.00\n5,eve,Kiev,1.00\n"},
        Case{{"load", "again.csv", "--skip-duplicates"}, 0, "added 1 record to ord.DAT, 1 record skipped as a duplicate", false,
             {"get", "--key", "byid", "2"}, "2,Bert,Rome,2.00"},
        Case{{"load", "clash.csv", "--replace"}, 1, "duplicate key (40)", true},
        Case{{"load", "again.csv", "--replace", "--skip-duplicates"}, 1, "exclude each other", true}));

// A first word that is no command is named back; counts of one are singular.
TEST(VdlMessages, UnknownCommandIsNamedAndOneIsSingular) {
    TempDir dir;
    VdlRun run = runVdl(dir, {"frob", "x"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("unknown command \"frob\"; the commands are create, load"), std::string::npos) << run.err;
    writeText(dir.file("one.json"),
              R"({"fields": [{"name": "ONE:ID", "type": "long"}], "keys": [{"name": "ONE:BYID", "components": ["ONE:ID"]}]})");
    run = runVdl(dir, {"create", "one", "--schema", "one.json"});
    EXPECT_NE(run.out.find("1 field, 1 key, record length 4"), std::string::npos) << run.out << run.err;
    writeText(dir.file("one.csv"), "ONE:ID\n7\n");
    run = runVdl(dir, {"load", "one", "one.csv"});
    if (notServed(run)) GTEST_SKIP() << run.err;
    EXPECT_NE(run.out.find("added 1 record to one.DAT"), std::string::npos) << run.out;
    run = runVdl(dir, {"dump", "one", "--output", "one.out.csv"});
    EXPECT_NE(run.out.find("wrote 1 record to one.out.csv"), std::string::npos) << run.out;
}

// Damage of one kind in every record: check lists ten and counts the rest.
TEST(VdlMessages, CheckCountsFindingsOfOneKindPastTheFirstTen) {
    TempDir dir;
    writeText(dir.file("s.json"), kSchema);
    ASSERT_EQ(runVdl(dir, {"create", "ord", "--schema", "s.json"}).status, 0);
    std::string rows = "ORD:ID,ORD:NAME,ORD:CITY,ORD:TOTAL\n";
    for (int i = 1; i <= 30; ++i) rows += std::to_string(i) + ",n,c" + std::to_string(i) + ",1\n";
    writeText(dir.file("rows.csv"), rows);
    VdlRun load = runVdl(dir, {"load", "ord", "rows.csv"});
    if (notServed(load)) GTEST_SKIP() << load.err;
    ASSERT_EQ(load.status, 0) << load.err;
    const std::string data = dir.file("ord.DAT");
    datafile::DataHeader h = headerOf(data);
    std::vector<uint8_t> bytes = readBytes(data);
    for (uint32_t r = 0; r < 30; ++r) bytes.at(h.dataOffset + size_t{r} * h.slotLength) = 0x7F;  // status bits no record has
    writeBytes(data, bytes);

    VdlRun check = runVdl(dir, {"check", "ord"});
    EXPECT_EQ(check.status, 1);
    size_t listed = 0;
    for (size_t at = 0; (at = check.out.find("has bits no record carries", at)) != std::string::npos; ++at) ++listed;
    EXPECT_EQ(listed, 11u) << check.out;  // ten, and the first left out as the example
    EXPECT_NE(check.out.find("... and 20 more like ord.DAT record 11: status"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace vdl::test
