/*
 * Turns the text list of an index's components into field pointers, each with a descending flag.
 * parseIndexComponents walks from comma to comma and looks each name up among the file's fields.
 * The output is cleared first, but after an error it may hold the components found before the bad
 * one.
 */
#include "table/index_components.h"

#include <cstring>
#include <string_view>

#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::table {

namespace {

bool sameName(std::string_view wanted, const char* name) {
    // A field without a name never matches, so the empty component in "A,,B" is an error.
    if (name == nullptr || name[0] == '\0') return false;
    const size_t length = std::strlen(name);
    if (length != wanted.size()) return false;
    for (size_t i = 0; i < length; ++i) {
        const int c = Vdl$isftoupper(static_cast<unsigned char>(name[i]));
        if (c != static_cast<unsigned char>(wanted[i])) return false;
    }
    return true;
}

Drv_FLD* fieldNamed(const Drv_FCB& fcb, std::string_view wanted) {
    for (uint32_t i = 0; fcb.fields != nullptr && i < fcb.fieldCount; ++i) {
        Drv_FLD& f = fcb.fields[i];
        // The first matching field in declaration order wins.
        if (sameName(wanted, f.fieldFirstName) || sameName(wanted, f.fieldSecondName)) return &f;
    }
    return nullptr;
}

}  // namespace

int32_t parseIndexComponents(const Drv_FCB& fcb, const char* list, std::vector<IndexComponent>& out) {
    out.clear();
    if (list == nullptr || list[0] == '\0') return VDL_E_NO_INDEX_COMPONENTS;
    const std::string_view text(list);
    size_t at = 0;
    // Each round takes one component and moves past its ","; the text is
    // finite, so are the rounds.
    for (;;) {
        while (at < text.size() && text[at] == ' ') ++at;
        IndexComponent c;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            c.descending = text[at] == '-';
            ++at;
        }
        const size_t comma = text.find(',', at);
        const size_t end = comma == std::string_view::npos ? text.size() : comma;
        // For "+AB,-CD" the first round looks up AB and moves to position 4; the second takes the
        // "-", looks up CD and ends.
        c.field = fieldNamed(fcb, text.substr(at, end - at));
        if (c.field == nullptr) return VDL_E_NO_INDEX_COMPONENTS;
        out.push_back(c);
        if (comma == std::string_view::npos) return 0;
        // After a trailing comma the next round looks up an empty name and fails.
        at = comma + 1;
    }
}

}  // namespace vdl::table
