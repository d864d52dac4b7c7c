#include "open_table.h"

#include <cctype>

#include <fmt/core.h>

#include "datafile/record_prefix.h"

namespace vdl::cli {

namespace {

// Why a reading in the order of `key` stopped early, from the key file
// itself: the first entry that leads to no live record.
std::string shortKeyReading(OpenedTable& t, const KeyDef& key, uint64_t read, uint64_t expected) {
    std::string generic = fmt::format("the reading in the order of key {} ended early (after {} of its {} entries)",
                                      quotedText(key.name), read, expected);
    const StoredKey* stored = nullptr;
    for (const StoredKey& k : t.layout.keys)
        if (k.number == key.number) stored = &k;
    if (!stored) return generic;
    try {
        TableLayout now = readLayout(t.layout.dataFile, t.owner);
        keys::MemoryNodeStore store(readWholeFile(stored->file));
        std::string found;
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
        return fmt::format("{}: {} ({})", stored->file, generic, e.what());
    }
    return fmt::format("{}: {}", stored->file, generic);
}

}  // namespace

OpenedTable openTable(const std::string& table, const std::string& owner, const std::string& driver, intptr_t mode) {
    OpenedTable t;
    t.layout = readLayout(table, owner);
    t.schema = schemaOf(t.layout, owner);
    t.owner = owner;
    t.session = std::make_unique<TableSession>(driver);
    t.session->declare(t.schema, t.layout.dataFile, false);
    t.session->open(mode);
    return t;
}

size_t keyIndexOf(const TableSchema& schema, const std::string& name) {
    std::string names;
    for (size_t i = 0; i < schema.keys.size(); ++i) {
        const std::string& k = schema.keys[i].name;
        bool same = k.size() == name.size();
        for (size_t c = 0; same && c < k.size(); ++c)
            same = std::toupper(static_cast<unsigned char>(k[c])) == std::toupper(static_cast<unsigned char>(name[c]));
        if (same) return i;
        names += (names.empty() ? "" : ", ") + k;
    }
    throw std::runtime_error(fmt::format("the table has no key {} (keys: {})", quotedText(name), names.empty() ? "none" : names));
}

ExpectedRecords expectedRecords(OpenedTable& t, int keyIndex, bool deletedVisible) {
    if (keyIndex >= 0) {
        CallResult r = t.session->run(FILE_RECORDSk, t.session->key(static_cast<size_t>(keyIndex)));
        return {static_cast<uint32_t>(r.value), true};
    }
    if (deletedVisible) return {readLayout(t.layout.dataFile, t.owner).header.recordCount, false};
    return {static_cast<uint32_t>(t.session->run(FILE_RECORDSf).value), true};
}

uint64_t forEachRecord(OpenedTable& t, int keyIndex, ExpectedRecords expectedRecords, const std::function<void()>& each) {
    const uint64_t expected = expectedRecords.records;
    TableSession& session = *t.session;
    if (keyIndex < 0) {
        session.run(FILE_SETf);
    } else {
        session.run(FILE_SETk, session.key(static_cast<size_t>(keyIndex)));
    }
    uint64_t count = 0;
    for (;;) {
        CallResult r;
        try {
            r = session.run(FILE_NEXT, nullptr, {}, VDL_E_END);
        } catch (const DriverError& e) {
            // The driver answers 46 for a key entry that leads to no live
            // record: name the entry, as for a reading that ends early.
            if (keyIndex < 0 || e.code != VDL_E_BAD_KEY) throw;
            throw std::runtime_error(shortKeyReading(t, t.schema.keys[static_cast<size_t>(keyIndex)], count, expected));
        }
        if (r.error == VDL_E_END) break;
        if (++count > expected) {
            throw std::runtime_error(
                keyIndex < 0 ? fmt::format("{}: the reading in file order goes on past the records the header counts ({})",
                                           t.layout.dataFile, expected)
                             : fmt::format("the reading in the order of key {} goes on past its entries ({})",
                                           quotedText(t.schema.keys[static_cast<size_t>(keyIndex)].name), expected));
        }
        each();
    }
    if (expectedRecords.exact && count < expected) {
        if (keyIndex >= 0)
            throw std::runtime_error(shortKeyReading(t, t.schema.keys[static_cast<size_t>(keyIndex)], count, expected));
        throw std::runtime_error(fmt::format(
            "{}: the reading in file order ended early (after {} of the {} records the header counts): the header's "
            "live range misses records",
            t.layout.dataFile, count, expected));
    }
    return count;
}

}  // namespace vdl::cli
