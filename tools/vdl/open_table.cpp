#include "open_table.h"

#include <cctype>

#include <fmt/core.h>

namespace vdl::cli {

OpenedTable openTable(const std::string& table, const std::string& owner, const std::string& driver, intptr_t mode) {
    OpenedTable t;
    t.layout = readLayout(table, owner);
    t.schema = schemaOf(t.layout, owner);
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
    throw std::runtime_error(fmt::format("the table has no key \"{}\" (keys: {})", name, names.empty() ? "none" : names));
}

uint64_t forEachRecord(TableSession& session, int keyIndex, uint64_t bound, const std::function<void()>& each) {
    if (keyIndex < 0) {
        session.run(FILE_SETf);
    } else {
        session.run(FILE_SETk, session.decl().key(static_cast<size_t>(keyIndex)));
    }
    uint64_t count = 0;
    for (;;) {
        CallResult r = session.run(FILE_NEXT, nullptr, {}, VDL_E_END);
        if (r.error == VDL_E_END) break;
        if (++count > bound)
            throw std::runtime_error(fmt::format("the sequence goes on past the {} records the file holds", bound));
        each();
    }
    return count;
}

}  // namespace vdl::cli
