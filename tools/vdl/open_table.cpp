/*
 * Opens an existing table from the description in its own data file, finds keys and fields by
 * name, and reads records in sequence while checking how many come. openTable fills an
 * OpenedTable, and the functions that read take its layout, session and mode from there. A caller
 * gets the count to expect from expectedRecords and hands it to forEachRecord, which treats a
 * different count as damage unless the table is open shared and its header shows a write
 * meanwhile. On damage in a key's order, the key file is read directly, without the driver, to
 * name the bad entry.
 */
#include "open_table.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/core.h>

#include "datafile/record_prefix.h"

namespace vdl::cli {

namespace {

// Why a reading in the order of `key` stopped early, from the key file
// itself: the first entry that leads to no live record.
std::string shortKeyReading(OpenedTable& t, const KeyDef& key, uint64_t read, uint64_t expected) {
    std::string generic = fmt::format("the reading in the order of key {} ended early (after {} of its {} entries)",
                                      quotedText(key.name), read, expected);
    // Keys are paired by number, not by name or position. Without a stored key there is no file to
    // look into, so the general text is all that can be said.
    const StoredKey* stored = nullptr;
    for (const StoredKey& k : t.layout.keys)
        if (k.number == key.number) stored = &k;
    if (!stored) return generic;
    try {
        // The layout is read afresh, because records may have been added since the table was
        // opened and entries must be judged against the present record count.
        TableLayout now = readLayout(t.layout.dataFile, t.owner);
        keys::MemoryNodeStore store(readWholeFile(stored->file));
        std::string found;
        // Answering false stops the walk, so the first bad entry is the one reported.
        forEachLeafEntry(store, [&](uint32_t record, const uint8_t*) {
            std::optional<uint8_t> status = recordStatusAt(now, record);
            if (record == 0 || record > now.header.recordCount || !status)
                found = fmt::format("{}: a key entry leads past the end of the data file (record {}; the file holds {} records)",
                                    stored->file, record, now.header.recordCount);
            else if (*status & datafile::kStatusDeleted)
                found = fmt::format("{}: a key entry leads to a deleted record (record {})", stored->file, record);
            return found.empty();
        });
        if (!found.empty()) return found;
    } catch (const std::exception& e) {
        // A key file too damaged to walk must not hide the first finding: the general text stays
        // and the new error is added in brackets.
        return fmt::format("{}: {} ({})", stored->file, generic, e.what());
    }
    // Each entry visited leads to a live record, so only the file and the early end can be named.
    return fmt::format("{}: {}", stored->file, generic);
}

// A key that reads wrongly is made again from the records.
std::string withRebuild(const OpenedTable& t, const std::string& text) {
    return fmt::format("{}; run vdl rebuild {} to build its keys again from the records", text, t.layout.dataFile);
}

}  // namespace

// The declaration is made once, before the loop, and only the open is repeated. The deadline is
// looked at after a failed try, so a timeout of 0 or less still gives one attempt, and the last
// try may start up to about one pause late.
OpenedTable openTable(const std::string& table, const std::string& owner, const std::string& driver, intptr_t mode,
                      double timeoutSeconds) {
    OpenedTable t;
    t.layout = readLayout(table, owner);
    t.schema = schemaOf(t.layout, owner);
    t.owner = owner;
    t.mode = mode;
    t.session = std::make_unique<TableSession>(driver);
    t.session->declare(t.schema, t.layout.dataFile, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, timeoutSeconds));
    for (;;) {
        try {
            t.session->open(mode);
            return t;
        } catch (const DriverError& e) {
            // Key files that a crash left out of step with the records are
            // made again from them.
            if (e.code == VDL_E_BAD_KEY)
                throw DriverError(fmt::format("{}; run vdl rebuild {} to build its keys again from the records", e.what(),
                                              table),
                                  e.code);
            // Only these three codes can mean that another process is in the way; any other error
            // goes to the caller at once.
            if (e.code != kErrorShareConflict && e.code != VDL_E_ACCESS && e.code != VDL_E_LOCKED) throw;
            // A file the system will not open as asked (read-only, say)
            // stays so however long we wait.
            if (std::optional<VdlOsFailure> f = driverFailure(e.code); f && std::string_view(f->call) != "share")
                throw;
            // Out of time, the driver's error is replaced by a plain runtime_error, so callers
            // find the code only in its text.
            if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error(inUseText(t.layout.dataFile, e.code));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Only the share conflict is certain to come from another process, so the other codes get the
// wider wording.
std::string inUseText(const std::string& dataFile, int32_t code) {
    if (code == kErrorShareConflict)
        return fmt::format("{}: the table is in use by another process; error {}", dataFile, code);
    return fmt::format("{}: the table is locked by another process, or cannot be opened; error {}", dataFile, code);
}

namespace {

// The casts matter: toupper is undefined for a negative char, which a byte of 0x80 or more can be.
bool sameText(const std::string& a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t c = 0; c < a.size(); ++c)
        if (std::toupper(static_cast<unsigned char>(a[c])) != std::toupper(static_cast<unsigned char>(b[c]))) return false;
    return true;
}

// Cuts at the first colon, so "A:B:C" gives "B:C". The result points into `name`, which must
// outlive it.
std::string_view withoutPrefix(const std::string& name) {
    size_t colon = name.find(':');
    return colon == std::string::npos ? std::string_view(name) : std::string_view(name).substr(colon + 1);
}

// The one of `names` that `wanted` names, in full or without its prefix.
std::optional<size_t> nameMatch(const std::vector<std::string>& names, const std::string& wanted, const char* what) {
    // Full names are tried first and win, so a key named plainly "NAME" is found even when
    // "ORD:NAME" exists too.
    for (size_t i = 0; i < names.size(); ++i)
        if (sameText(names[i], wanted)) return i;
    std::vector<size_t> found;
    for (size_t i = 0; i < names.size(); ++i)
        if (sameText(wanted, withoutPrefix(names[i]))) found.push_back(i);
    if (found.size() == 1) return found[0];
    // With "ORD:NAME" and "CUS:NAME", asking for "name" finds two and is refused with both listed,
    // rather than taking the first.
    if (found.size() > 1) {
        std::string list;
        for (size_t i : found) list += (list.empty() ? "" : ", ") + names[i];
        throw std::runtime_error(fmt::format("{} {} is ambiguous: give one of {}", what, quotedText(wanted), list));
    }
    return std::nullopt;
}

std::string listOf(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
    return list.empty() ? "none" : list;
}

}  // namespace

size_t keyIndexOf(const TableSchema& schema, const std::string& name) {
    std::vector<std::string> names;
    for (const KeyDef& k : schema.keys) names.push_back(k.name);
    if (auto i = nameMatch(names, name, "the key name")) return *i;
    throw std::runtime_error(fmt::format("the table has no key {} (keys: {})", quotedText(name), listOf(names)));
}

size_t fieldIndexOf(const TableSchema& schema, const std::string& name) {
    std::vector<std::string> names;
    for (const ColumnDef& c : schema.fields) names.push_back(c.name);
    // The memo goes last, so its index is one past the last field; callers must test for that
    // before they index schema.fields.
    if (schema.memo) names.push_back(schema.memo->name);
    if (auto i = nameMatch(names, name, "the field name")) return *i;
    throw std::runtime_error(fmt::format("the table has no field {} (fields: {})", quotedText(name), listOf(names)));
}

// A key's count and the live count come from the driver. `deletedVisible` has no effect when a key
// is given.
ExpectedRecords expectedRecords(OpenedTable& t, int keyIndex, bool deletedVisible) {
    if (keyIndex >= 0) {
        CallResult r = t.session->run(FILE_RECORDSk, t.session->key(static_cast<size_t>(keyIndex)));
        return {static_cast<uint32_t>(r.value), true};
    }
    // The header's count takes in deleted slots that the reading may not reach, so it is marked as
    // a bound and a shorter reading is no error.
    if (deletedVisible) return {readLayout(t.layout.dataFile, t.owner).header.recordCount, false};
    return {static_cast<uint32_t>(t.session->run(FILE_RECORDSf).value), true};
}

namespace {

// What a reading through a shared open cannot tell from damage unless it
// knows whether anybody wrote meanwhile: the header's counts and stamp.
struct HeaderStamp {
    uint32_t records = 0, deleted = 0, time = 0, date = 0;
    uint64_t size = 0;
    bool operator==(const HeaderStamp&) const = default;
};

// Reads the file again each time, so that two stamps taken apart show what changed between them.
HeaderStamp stampOf(const OpenedTable& t) {
    TableLayout now = readLayout(t.layout.dataFile, t.owner);
    return {now.header.recordCount, now.header.deletedCount, now.header.changeTime, now.header.changeDate, now.fileSize};
}

// The two lowest bits of the mode are masked off before the comparison: 0x42 and 0x40 both compare
// as 0x40.
bool sharedOpen(const OpenedTable& t) { return (t.mode & ~intptr_t{3}) == kOpenReadShared; }

}  // namespace

uint64_t forEachRecord(OpenedTable& t, int keyIndex, ExpectedRecords expectedRecords, const std::function<void()>& each) {
    uint64_t expected = expectedRecords.records;
    TableSession& session = *t.session;
    const bool shared = sharedOpen(t);
    std::optional<HeaderStamp> before;
    // Taken before the sequence is set, so that a write at any moment of the reading shows as a
    // difference.
    if (shared) before = stampOf(t);
    // Once seen, a write by another process excuses every difference of
    // counts for the rest of the reading.
    bool wrote = false;
    // For an unshared open this is false without touching the file, and `before`, which is then
    // empty, is not read. It is asked only when a count is off, which spares the header reads in a
    // normal run.
    auto othersWrote = [&] { return wrote = wrote || (shared && stampOf(t) != *before); };
    if (keyIndex < 0) {
        session.run(FILE_SETf);
    } else {
        session.run(FILE_SETk, session.key(static_cast<size_t>(keyIndex)));
    }
    uint64_t count = 0;
    for (;;) {
        CallResult r;
        try {
            // The end of the sequence is named as an expected answer and comes back in r.error;
            // other errors are thrown.
            r = session.run(FILE_NEXT, nullptr, {}, VDL_E_END);
        } catch (const DriverError& e) {
            // The driver answers 46 for a key entry that leads to no live
            // record: name the entry, as for a reading that ends early.
            if (keyIndex < 0 || e.code != VDL_E_BAD_KEY) throw;
            throw std::runtime_error(
                withRebuild(t, shortKeyReading(t, t.schema.keys[static_cast<size_t>(keyIndex)], count, expected)));
        }
        if (r.error == VDL_E_END) break;
        // With 10 expected and an 11th record read after another process wrote, the bound becomes
        // the new count, or 11 if that is lower, so the record in hand is still accepted.
        if (++count > expected && shared && othersWrote()) {
            // Another process added records: the bound grows with the table.
            expected = std::max(count, ::vdl::cli::expectedRecords(t, keyIndex).records);
        }
        // Tested before `each`, so a surplus record never reaches the caller. It also ends a
        // damaged sequence that would run in a circle.
        if (count > expected) {
            throw std::runtime_error(
                keyIndex < 0 ? fmt::format("{}: the reading in file order goes on past the records the header counts ({})",
                                           t.layout.dataFile, expected)
                             : withRebuild(t, fmt::format("the reading in the order of key {} goes on past its entries ({})",
                                                          quotedText(t.schema.keys[static_cast<size_t>(keyIndex)].name),
                                                          expected)));
        }
        each();
    }
    // A short count is an error only if the expected one was exact. With 10 expected and 8 read,
    // an unshared table throws, while a shared one whose stamp has changed returns 8.
    if (expectedRecords.exact && count < expected && !othersWrote()) {
        if (keyIndex >= 0)
            throw std::runtime_error(
                withRebuild(t, shortKeyReading(t, t.schema.keys[static_cast<size_t>(keyIndex)], count, expected)));
        throw std::runtime_error(fmt::format(
            "{}: the reading in file order ended early (after {} of the {} records the header counts): the header's "
            "live range misses records",
            t.layout.dataFile, count, expected));
    }
    return count;
}

}  // namespace vdl::cli
