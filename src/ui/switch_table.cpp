/*
 * Keeps named on/off switches, each tied to a byte elsewhere, and translates between those bytes
 * and a driver string such as "/NAME=VALUE ". add must come first: it sets the byte to its default
 * and keeps the list sorted by name, which the binary search in find relies on. parse then walks
 * the string from slash to slash and writes 1 or 0 through the stored pointers. format goes the
 * other way and reads the bytes as they stand at that moment, so the bytes must outlive the table.
 */
#include "ui/switch_table.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vdl::ui {

namespace {

constexpr char kMarker = '/';
const char kPoorlyFormed[] = "Poorly formed driver string.  ";

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

void SwitchTable::add(const std::string& name, uint8_t* value, const std::string& defaultValue,
                      const std::string& trueValue, const std::string& falseValue) {
    // The two value texts are kept as given while parse compares them with upper-cased input, so
    // callers pass them in upper case.
    Switch s{upper(name.substr(0, 30)), value, defaultValue, trueValue.substr(0, 6), falseValue.substr(0, 6),
             kSwitchByte};
    if (value) *value = static_cast<uint8_t>(std::atoi(defaultValue.c_str()));
    switches_.push_back(s);
    sort();
}

void SwitchTable::sort() {
    std::sort(switches_.begin(), switches_.end(), [](const Switch& a, const Switch& b) { return a.name < b.name; });
}

const Switch* SwitchTable::find(const std::string& upperName) const {
    auto it = std::lower_bound(switches_.begin(), switches_.end(), upperName,
                               [](const Switch& s, const std::string& n) { return s.name < n; });
    // The pointer leads into the vector and holds only until the next add.
    return it != switches_.end() && it->name == upperName ? &*it : nullptr;
}

void SwitchTable::parse(const std::string& text, const std::function<void(const std::string&)>& message) {
    const size_t end = text.size();
    size_t at = 0;
    auto skipBlanks = [&] {
        while (at < end && blank(text[at])) ++at;
    };
    // Every round takes at least one character: a "/", a name character or
    // the "=" that ends an empty name.
    while (true) {
        skipBlanks();
        if (at >= end) return;
        if (text[at] == kMarker) ++at;
        const size_t nameStart = at;
        while (at < end && !blank(text[at]) && text[at] != '=' && text[at] != kMarker) ++at;
        const std::string name = text.substr(nameStart, at - nameStart);
        // Blanks may stand before the "=", so "/NAME = ON" reads like "/NAME=ON".
        if (at < end && blank(text[at])) {
            skipBlanks();
            if (at < end && text[at] == '=') ++at;
        } else if (at < end && text[at] == '=') {
            ++at;
        }
        const Switch* s = find(upper(name));
        skipBlanks();
        if (!s) {
            // The rest up to the next slash is dropped with the unknown name, so the switches
            // after it are still read.
            if (message) message(kPoorlyFormed + name + " is not a valid switch");
            while (at < end && text[at] != kMarker) ++at;
            continue;
        }
        if (at >= end) {
            if (message) message(kPoorlyFormed + s->name + " has no value");
            continue;
        }
        const size_t valueStart = at;
        while (at < end && text[at] != kMarker) ++at;
        std::string value = text.substr(valueStart, at - valueStart);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        if (s->kind != kSwitchByte || !s->value) continue;
        const std::string v = upper(value);
        if (v == s->trueValue) {
            *s->value = 1;
        } else if (v == s->falseValue) {
            *s->value = 0;
        } else if (message) {
            message(s->name + " has an incorrect value of " + value + ".  Value ignored");
        }
    }
}

std::string SwitchTable::format() const {
    std::string out;
    for (const Switch& s : switches_) {
        // The default is compared as a number, so a byte of 0 with the default text "0" is left
        // out.
        if (!s.value || *s.value == static_cast<uint8_t>(std::atoi(s.defaultValue.c_str()))) continue;
        out += kMarker + s.name + "=" + (*s.value == 1 ? s.trueValue : s.falseValue) + " ";
    }
    return out;
}

}  // namespace vdl::ui
