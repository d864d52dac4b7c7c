// `vdl info TABLE`: the table's structure as the driver imports it, with
// what the data file's header says and the key and memo files beside it.
// The JSON form is a schema `vdl create` takes, with the read-only facts
// under "facts".
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>

#include <fmt/core.h>

#include "commands.h"
#include "imported_structure.h"
#include "datafile/record_prefix.h"
#include "keys/key_header.h"
#include "memo/memo_block.h"
#include "record_codec.h"
#include "table_files.h"
#include "table_session.h"

namespace vdl::cli {

namespace {

// Gathers one table's structure from two sources, the layout read from the data file's header and
// the structure the driver imports, and prints it as text or JSON. runInfo holds the sequence:
// read the layout, import, check that both agree on the number of keys, collect the facts, then
// branch on the format. The small functions before it each turn one source into a string or a Json
// object. An absent key file, memo file or driver becomes a mark or a null in the result, while a
// failed import ends the run.
struct InfoOptions {
    std::string table, format = "text", owner;
};

// Names come out in the order of the add calls, not in the order they were tested elsewhere or
// stored: a value with the locked and memo bits set gives "locked, memo". A bit without an add
// call leaves no trace here, so a value holding only such bits reads "none"; runInfo prints the
// hexadecimal value beside the names for that reason.
std::string attributeNames(uint16_t a) {
    std::string s;
    auto add = [&](uint16_t bit, const char* name) {
        if (a & bit) s += (s.empty() ? "" : ", ") + std::string(name);
    };
    add(datafile::kAttrLocked, "locked");
    add(datafile::kAttrOwner, "owner");
    add(datafile::kAttrScrambled, "scrambled");
    add(datafile::kAttrMemo, "memo");
    add(datafile::kAttrReuse, "reuses deleted");
    add(datafile::kAttrCreated, "created");
    return s.empty() ? "none" : s;
}

// Callers tell the two outcomes apart by the presence of "missing": when it is there, depth,
// entries, nodes and key_length are not, so it must be tested before any of them is read.
Json keyFacts(const StoredKey& k) {
    Json facts = {{"number", k.number}, {"file", k.file}};
    std::ifstream in(k.file, std::ios::binary);
    uint8_t bytes[keys::kKeyHeaderSize];
    // A file that is found but cannot be opened, or is shorter than one key header, counts as
    // missing too. The bytes are decoded only after a full read, since the array is uninitialized
    // until then.
    if (!k.fileFound || !in || !in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) {
        facts["missing"] = true;
        return facts;
    }
    keys::KeyHeader h = keys::decodeKeyHeader(bytes);
    facts["depth"] = h.treeDepth;
    facts["entries"] = h.entryCount;
    facts["nodes"] = h.nodeCount;
    facts["key_length"] = h.keyLength();
    return facts;
}

// Follows the same convention as keyFacts: either "missing" or "blocks" is present, never both.
// The block count is derived from the file's size alone; the memo file is not opened.
Json memoFacts(const TableLayout& t) {
    std::string file = memoFileName(t.dataFile);
    Json facts = {{"file", file}};
    std::error_code ec;
    // The error_code overload reports an absent file through ec instead of throwing, which lets
    // the rest of the table still be shown.
    auto size = std::filesystem::file_size(file, ec);
    if (ec) {
        facts["missing"] = true;
    } else {
        facts["blocks"] = memo::blockCountOf(static_cast<int64_t>(size));
    }
    return facts;
}

// What the driver answers about the table through its properties, where
// that helps a person: its name, the two capability flags of its
// registration and the file it traces the table into (null when it does
// not). Null when the driver cannot be loaded.
Json driverFacts(const TableSchema& s, const std::string& dataFile) {
    try {
        TableSession session("");
        session.declare(s, dataFile, false);
        // An answer without text becomes an empty string, so the comparisons with "1" below yield
        // false and an empty trace becomes null.
        auto property = [&](int32_t number) {
            return call(session.file(), FILE_GETPROP, nullptr, {0}, {std::to_string(number)}).text.value_or("");
        };
        const std::string trace = property(0x7303);
        return {{"name", property(0x730D)},
                {"capability_bit_22", property(0x7344) == "1"},
                {"capability_bit_24", property(0x730E) == "1"},
                {"trace", trace.empty() ? Json(nullptr) : Json(trace)}};
    } catch (const std::exception&) {
        // Any standard exception from the session, the declaration or a property call lands here,
        // so one failing property drops the whole object, not just its own entry.
        return nullptr;
    }
}

// The header's stamp in the runtime's numbering: days from 28 December 1800
// and hundredths of a second from midnight plus one; 0 is no stamp.
std::string stampDate(uint32_t day) {
    // Day 0 has to be caught first, because the sum below would turn it into 1800-12-28. Day 4
    // gives 1801-01-01.
    if (day == 0) return "";
    using namespace std::chrono;
    const year_month_day ymd{sys_days{year{1800} / December / 28} + days{day}};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

std::string stampTime(uint32_t time) {
    if (time == 0) return "";
    // h holds whole seconds since midnight, not hours. A time of 4530051 leaves 4530050
    // hundredths, so h is 45300 and the result is 12:35:00.50. The remainder by 100 on the hours
    // keeps that part to two digits even for a value beyond one day.
    const uint32_t h = (time - 1) / 100;
    return fmt::format("{:02}:{:02}:{:02}.{:02}", h / 3600 % 100, h / 60 % 60, h % 60, (time - 1) % 100);
}

int runInfo(const InfoOptions& o) {
    // The header and the files beside the data file are read here; the
    // fields, keys and memo come from the driver's import.
    TableLayout t = readLayout(o.table, o.owner);
    std::optional<ImportedStructure> imported = importStructure(t.dataFile, o.owner, "");
    if (!imported) throw TableError(fmt::format("{}: the driver imports no structure from it", t.dataFile));
    TableSchema& s = imported->schema;
    s.owner = o.owner;
    // From here on the two key lists are paired by position, in the loop below and in both output
    // forms, so unequal counts must stop the run before any index is used. Only the counts are
    // compared, not the names.
    if (s.keys.size() != t.keys.size())
        throw TableError(fmt::format("{}: the driver imports {} keys where the data file describes {}", t.dataFile,
                                     s.keys.size(), t.keys.size()));
    // The key files' numbers, with the gaps temporary keys leave, are not
    // part of a declaration: they come from the files found.
    for (size_t i = 0; i < s.keys.size(); ++i) s.keys[i].number = t.keys[i].number;
    requireUsableNames(s);
    const datafile::DataHeader& h = t.header;
    Json facts = {{"data_file", t.dataFile},
                  {"file_size", t.fileSize},
                  {"attributes", h.fileAttributes},
                  {"records", h.recordCount},
                  {"deleted", h.deletedCount},
                  {"live", h.recordCount - h.deletedCount},
                  {"record_length", h.slotLength - 5},
                  {"slot_length", h.slotLength},
                  {"data_offset", h.dataOffset},
                  {"highest_live", h.highestLive},
                  {"lowest_live", h.lowestLive},
                  {"first_deleted", h.firstDeleted},
                  {"name_prefix", t.namePrefix},
                  {"change_date", h.changeDate},
                  {"change_time", h.changeTime}};
    const std::string changedDate = stampDate(h.changeDate), changedTime = stampTime(h.changeTime);
    // The time counts only when there is a date: day 4 with time 1 gives 1801-01-01T00:00:00.00,
    // day 4 with time 0 gives the date alone, and day 0 gives null whatever the time.
    facts["changed"] = changedDate.empty() ? Json(nullptr) : Json(changedDate + (changedTime.empty() ? "" : "T" + changedTime));
    // The owner string is a password: only whether the table has one shows.
    const bool hasOwner = (h.fileAttributes & datafile::kAttrOwner) != 0;
    facts["owner_set"] = hasOwner;
    const Json driver = driverFacts(s, t.dataFile);
    facts["driver"] = driver;
    if (o.format == "json") {
        Json out = Json::parse(schemaToJson(s).dump());
        // The schema was given the owner string above for driverFacts to declare the table with;
        // it is removed here so that it does not reach the output.
        out.erase("owner");
        out["facts"] = facts;
        for (size_t i = 0; i < t.keys.size(); ++i) out["keys"][i]["facts"] = keyFacts(t.keys[i]);
        if (s.memo) out["memo"]["facts"] = memoFacts(t);
        // With the replace handler, bytes that are not valid UTF-8, as a file name may hold, are
        // written as the replacement character; the default handler would throw.
        fmt::print("{}\n", out.dump(2, ' ', false, Json::error_handler_t::replace));
        return 0;
    }
    fmt::print("table       {}\n", t.dataFile);
    fmt::print("size        {} bytes, records from offset {}, slot {} bytes (record {})\n", t.fileSize, h.dataOffset,
               h.slotLength, h.slotLength - 5);
    fmt::print("attributes  0x{:04X} ({})\n", h.fileAttributes, attributeNames(h.fileAttributes));
    fmt::print("records     {} ({} deleted, {} live)\n", h.recordCount, h.deletedCount, h.recordCount - h.deletedCount);
    fmt::print("live range  {} to {}; deleted chain starts at {}\n", h.lowestLive, h.highestLive, h.firstDeleted);
    if (changedDate.empty())
        fmt::print("changed     never stamped\n");
    else
        fmt::print("changed     {}{}\n", changedDate, changedTime.empty() ? "" : " " + changedTime);
    fmt::print("owner       {}\n", hasOwner ? "set" : "none");
    // driverFacts answers null rather than an object when it fails, and the text form then leaves
    // the line out.
    if (driver.is_object()) {
        fmt::print("driver      {} (capability bit 22 {}, bit 24 {}), trace {}\n", driver["name"].get<std::string>(),
                   driver["capability_bit_22"].get<bool>() ? "on" : "off",
                   driver["capability_bit_24"].get<bool>() ? "on" : "off",
                   driver["trace"].is_null() ? std::string("off") : driver["trace"].get<std::string>());
    }
    fmt::print("fields      {}\n", s.fields.size());
    for (size_t i = 0; i < s.fields.size(); ++i) {
        const ColumnDef& c = s.fields[i];
        std::string extra;
        if (c.type == ColumnType::Decimal) extra = fmt::format(", {} places", c.decimals);
        if (!c.picture.empty()) extra += ", picture " + c.picture;
        // fieldOffsets runs parallel to the schema's fields, so the same index must serve both.
        fmt::print("  {:<16} {:<8} {:>5} bytes at {}{}\n", c.name, typeName(c.type), c.length, imported->fieldOffsets[i],
                   extra);
    }
    fmt::print("keys        {}\n", s.keys.size());
    for (size_t i = 0; i < s.keys.size(); ++i) {
        const KeyDef& k = s.keys[i];
        std::string parts;
        for (const std::string& c : k.components) parts += (parts.empty() ? "" : ", ") + c;
        Json f = keyFacts(t.keys[i]);
        // The test comes first because get on an absent entry would throw: the lookup would insert
        // a null, which does not convert to a number.
        std::string tree = f.contains("missing") ? "key file missing"
                                                 : fmt::format("depth {}, {} entries", f["depth"].get<int>(),
                                                               f["entries"].get<uint32_t>());
        fmt::print("  {:<16} ({}){}{}{}{}\n    file {}: {}\n", k.name, parts, k.index ? " index" : "",
                   k.unique ? " unique" : " duplicates", k.caseInsensitive ? " case-insensitive" : "",
                   k.nullsLeftOut ? " nulls-left-out" : "", t.keys[i].file, tree);
    }
    if (s.memo) {
        Json f = memoFacts(t);
        fmt::print("memo        {} of {} bytes, file {}: {}\n", s.memo->name, s.memo->size, f["file"].get<std::string>(),
                   f.contains("missing") ? std::string("missing") : fmt::format("{} blocks", f["blocks"].get<uint32_t>()));
    } else {
        fmt::print("memo        none\n");
    }
    return 0;
}

}  // namespace

// The callback runs during parsing, after this function has returned. It therefore holds its own
// share of the options, while status is captured by reference and must outlive the parse.
void addInfoCommand(CLI::App& app, int& status) {
    auto o = std::make_shared<InfoOptions>();
    auto* cmd = app.add_subcommand("info", "show a table's header, fields, keys and memo");
    cmd->add_option("TABLE", o->table, "the table's data file")->required();
    cmd->add_option("--format", o->format, "text or json (json is a schema for vdl create)")
        ->check(CLI::IsMember({"text", "json"}));
    cmd->add_option("--owner", o->owner, "the table's owner string");
    cmd->callback([o, &status] { status = guarded("info", [&] { return runInfo(*o); }); });
}

}  // namespace vdl::cli
