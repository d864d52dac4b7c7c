// vdl rebuild: a table whose key files are gone gets them back, sound and
// in order; duplicates in a unique key are listed and answered with exit
// status 1; one key is rebuilt by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/le.h"
#include "datafile/data_header.h"
#include "vdl_runner.h"

namespace vdl::test {
namespace {

namespace fs = std::filesystem;

// Damages a loaded table of 40 records from outside the driver and checks what rebuild makes of
// it. The fixture creates and loads the table anew for each test, and can read it back through a
// key as a list to compare before and after. One test takes the key files away and expects the
// same order again; the other copies one record's number over another's, so that a unique key has
// a value twice.
class VdlRebuild : public ::testing::Test {
protected:
    void SetUp() override {
        writeText(dir.file("s.json"), sampleSchema());
        ASSERT_EQ(runVdl(dir, {"create", "cust", "--schema", "s.json"}).status, 0);
        std::string rows;
        // 41 is prime, so i * 7 % 41 gives each number from 1 to 40 once, in mixed order: 7, 14,
        // 21, 28, 35, 1 and so on. Names repeat after nine records.
        for (int i = 1; i <= 40; ++i)
            rows += R"({"CUS:ID": )" + std::to_string(i * 7 % 41) + R"(, "CUS:NAME": "name )" + std::to_string(i % 9) +
                    "\"}\n";
        writeText(dir.file("rows.jsonl"), rows);
        VdlRun load = runVdl(dir, {"load", "cust", "rows.jsonl"});
        ASSERT_EQ(load.status, 0) << load.err;
    }
    // The number is added to each name because names repeat; without it, a changed order among
    // equal names would go unseen.
    std::vector<std::string> namesInKeyOrder() {
        VdlRun dump = runVdl(dir, {"dump", "cust", "--key", "CUS:BYNAME", "--format", "jsonl"});
        EXPECT_EQ(dump.status, 0) << dump.err;
        std::vector<std::string> names;
        std::istringstream in(dump.out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) {
                const auto row = nlohmann::json::parse(line);
                names.push_back(row["CUS:NAME"].get<std::string>() + "/" + std::to_string(row["CUS:ID"].get<int>()));
            }
        return names;
    }
    TempDir dir;
};

TEST_F(VdlRebuild, KeyFilesThatWereDeletedComeBack) {
    const std::vector<std::string> before = namesInKeyOrder();
    // Rules out that two empty lists are compared at the end.
    ASSERT_EQ(before.size(), 40u);
    fs::remove(dir.file("cust.K01"));
    fs::remove(dir.file("cust.K02"));
    EXPECT_EQ(runVdl(dir, {"check", "cust", "--quiet"}).status, 1);

    VdlRun run = runVdl(dir, {"rebuild", "cust"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("rebuilt 2 keys"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "") << "no progress bar without a terminal";
    VdlRun check = runVdl(dir, {"check", "cust"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(namesInKeyOrder(), before);
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with("vdl")) << e.path() << " left behind";
}

TEST_F(VdlRebuild, DuplicatesOfAUniqueKeyAreListedAndFail) {
    // Record 3 gets record 1's number, behind the driver's back.
    std::vector<uint8_t> data = readBytes(dir.file("cust.DAT"));
    const datafile::DataHeader h = datafile::DataHeader::decode(data.data());
    // In a slot the number starts at byte 5 and takes four bytes. Record 1's slot is at dataOffset
    // and record 3's two slots later.
    const size_t first = h.dataOffset + 5;
    const size_t third = h.dataOffset + 2u * h.slotLength + 5;
    std::copy_n(data.begin() + long(first), 4, data.begin() + long(third));
    writeBytes(dir.file("cust.DAT"), data);
    // Record 1 was loaded with 7 and record 3 with 21; now both hold 7.
    const uint32_t id = le::u32(data.data() + first);

    VdlRun run = runVdl(dir, {"rebuild", "cust"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("key CUS:BYID"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("records 1, 3 hold the same value"), std::string::npos) << run.out;
    // The line ends right after the 3, so record 30 or 33 would not match.
    EXPECT_NE(readText(dir.file("cust.BLD")).find("Record number: 3\n\n"), std::string::npos);
    // Both records are in the key all the same.
    VdlRun dump = runVdl(dir, {"dump", "cust", "--key", "CUS:BYID", "--format", "jsonl"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    // The comma keeps a longer number that starts with the same digits from matching.
    const std::string needle = R"("CUS:ID":)" + std::to_string(id) + ",";
    size_t found = 0;
    for (size_t at = dump.out.find(needle); at != std::string::npos; at = dump.out.find(needle, at + 1)) ++found;
    EXPECT_EQ(found, 2u) << dump.out;

    // One key by name; the report of the earlier run is not this run's.
    VdlRun one = runVdl(dir, {"rebuild", "cust", "--key", "cus:byname"});
    // The duplicates are still in the data, but only CUS:BYNAME is rebuilt, so the run succeeds.
    // The key is found though its name is given in small letters.
    EXPECT_EQ(one.status, 0) << one.out << one.err;
    EXPECT_NE(one.out.find("rebuilt 1 key"), std::string::npos) << one.out;
    VdlRun unknown = runVdl(dir, {"rebuild", "cust", "--key", "CUS:NOPE"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("CUS:BYID"), std::string::npos) << "the keys there are are named: " << unknown.err;
}

}  // namespace
}  // namespace vdl::test
