/*
 * Writes a fixed table by driver calls alone: create, open, add the rows, delete two, close.
 * Fields are set by name in one declaration that is filled again for each row before its add. The
 * calls go through a small recorder that keeps the first error, which is also the function's
 * answer.
 */
#include "program_table.h"

#include <string_view>
#include <vector>

#include "vdl/program.h"

namespace vdl::test {

namespace {

struct Row {
    int32_t id;
    const char* name;
    const char* balance;
    double rate;
    int level;
    int year;
    std::string notes;
};

}  // namespace

int32_t writeProgramTable(const std::string& table) {
    FileDecl f;
    f.name = table;
    f.attributes = VDL_FO_CREATE;
    f.fields = {{"PRG:ID", FieldType::Long, 4},           {"PRG:NAME", FieldType::String, 8},
                {"PRG:BAL", FieldType::Decimal, 3, {}, 2}, {"PRG:RATE", FieldType::Real, 8},
                {"PRG:LEVEL", FieldType::Byte, 1},         {"PRG:YEAR", FieldType::Short, 2}};
    // Components are field numbers from 1. PRG:BYID takes field 1 and PRG:BYALL fields 2 to 6, so
    // together they cover the record.
    f.keys = {{"", "PRG:SCRATCH", VDL_KEY_ATTR_0010 | VDL_KEY_DUPLICATES, {2}},
              {"", "PRG:BYID", 0, {1}},
              {"", "PRG:BYNAME", VDL_KEY_DUPLICATES | VDL_KEY_NOCASE | VDL_KEY_ATTR_0002, {2, 1}},
              {"", "PRG:BYALL", VDL_KEY_DUPLICATES, {5, 6, 4, 3, 2}}};
    f.memos = {{"PRG:NOTES", "PRG:NOTES", 300, 0}};
    // Order matters: the fifth and eighth rows are the ones deleted further on. PRG:LEVEL reaches
    // 255 and PRG:YEAR both 32767 and -32768, the ends of their ranges.
    const std::vector<Row> rows = {
        {7, "Alpha", "12.50", 0.25, 3, 1999, "a short note"},
        {0, "", "0", 0.0, 0, 0, ""},  // all null: no entry in PRG:BYNAME
        {-5, "beta", "-1.25", -2.5, 255, -300, std::string(280, 'm') + "end"},
        {12, "Gamma", "0.01", 1e10, 9, 32767, ""},
        {3, "delta", "999.99", -0.5, 1, -32768, "deleted later"},
        {20, "Epsilon", "-0.5", 3.75, 2, 7, "x"},
        {8, "zeta", "5", 0.0, 0, 1, "zero rate"},
        {9, "Eta", "1", 2.0, 5, 5, "deleted later too"},
    };
    auto driver = Driver::load(VDL_DRIVER_PATH);
    if (!driver) return -1;
    int32_t error = 0;
    // Later calls still run after an error, the close included, but their errors do not replace
    // the first one.
    auto step = [&](CallResult r) {
        if (r.error != 0 && error == 0) error = r.error;
    };
    {
        Declaration d(f);
        driver->bind(d);
        step(call(d.file(), FILE_CREATE));
        step(call(d.file(), FILE_OPEN, nullptr, {0x12}));
        for (const Row& r : rows) {
            d.setInt("PRG:ID", r.id);
            d.setString("PRG:NAME", r.name);
            d.setDecimal("PRG:BAL", std::string_view(r.balance));
            d.setReal("PRG:RATE", r.rate);
            d.setInt("PRG:LEVEL", r.level);
            d.setInt("PRG:YEAR", r.year);
            d.setMemo(0, r.notes);
            step(call(d.file(), FILE_ADD));
        }
        for (intptr_t n : {5, 8}) {
            // Reads the record at position n, which makes it the one the delete acts on.
            step(call(d.file(), FILE_GETfl, nullptr, {n}));
            step(call(d.file(), FILE_DELETE));
        }
        step(call(d.file(), FILE_CLOSE));
    }
    return error;
}

}  // namespace vdl::test
