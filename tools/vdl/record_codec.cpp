/*
 * Carries values between JSON or typed text and the record buffers of a declaration. Input passes
 * through checkedValue, valueFromText or checkedMemo, which throw ValueError for what a field
 * cannot hold, and putRow then stores the results; getRow goes the other way. Text is UTF-8 on the
 * outside and code page 1252 in the buffers, with tableFromUtf8 and utf8FromTable between them. An
 * absent value is an empty optional, which putRow stores as zero or empty text.
 */
#include "record_codec.h"

#include "platform/platform.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cctype>
#include <cmath>
#include <cstring>

#include <fmt/core.h>

#include "json_text.h"

namespace vdl::cli {

namespace {

// Both bounds belong to the range.
struct IntRange {
    int64_t low, high;
};

IntRange rangeOf(ColumnType type) {
    switch (type) {
        case ColumnType::Byte: return {0, 255};
        case ColumnType::Short: return {INT16_MIN, INT16_MAX};
        default: return {INT32_MIN, INT32_MAX};
    }
}

// A packed decimal's text, checked and put in plain form: an optional sign,
// digits with an optional point, an optional exponent ("1.5e2"). The value
// must fit exactly: at most `places` digits after the point once trailing
// zeros are dropped (1.005 does not fit 2 places; it is never rounded), and
// at most 2 * length - 1 - places before it (leading zeros do not count).
// Answers "-123.45", "0.5", "7": what the record's decimal takes.
std::string checkedDecimal(const ColumnDef& c, const std::string& text) {
    // Only builds the error; the places that call it throw it.
    auto notDecimal = [&] { return ValueError(fmt::format("{} is not a decimal number", quotedText(text))); };
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::string digits;  // every digit of the mantissa, the point left out
    long long point = 0;  // how many of them come before the point
    bool seenPoint = false;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        char ch = text[i];
        if (ch == '.' && !seenPoint) {
            seenPoint = true;
        } else if (ch >= '0' && ch <= '9') {
            digits += ch;
            if (!seenPoint) ++point;
        } else {
            throw notDecimal();
        }
    }
    // Refuses empty text, a lone sign or point, and an exponent without a mantissa such as "e5".
    if (digits.empty()) throw notDecimal();
    if (i < text.size()) {  // the exponent
        ++i;
        bool down = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) down = text[i++] == '-';
        if (i >= text.size()) throw notDecimal();
        long long exponent = 0;
        for (; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') throw notDecimal();
            // Far past any field's digits: kept bounded, still refused below.
            exponent = std::min<long long>(exponent * 10 + (text[i] - '0'), 100000);
        }
        // For "1.5e2" the digits are "15" with the point after 1; the exponent moves it to 3, and
        // the padding below makes "150" with no fraction.
        point += down ? -exponent : exponent;
    }
    // Place the point among the digits, then drop the zeros that do not count.
    if (point < 0) {
        // "5e-3" has the digit "5" and the point at 1 - 3 = -2, so two zeros go in front and the
        // fraction becomes "005".
        digits.insert(0, static_cast<size_t>(-point), '0');
        point = 0;
    } else if (point > static_cast<long long>(digits.size())) {
        digits.append(static_cast<size_t>(point) - digits.size(), '0');
    }
    std::string whole = digits.substr(0, static_cast<size_t>(point));
    std::string fraction = digits.substr(static_cast<size_t>(point));
    // For all zeros the search answers npos, which min cuts to the size, so the whole part becomes
    // empty and is written as "0" below.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    // "120" keeps "12". When only zeros are found, npos + 1 wraps to 0 and the entire fraction
    // goes.
    fraction.erase(std::min(fraction.find_last_not_of('0') + 1, fraction.size()));
    if (fraction.size() > c.decimals)
        throw ValueError(fmt::format("{} has more than {} decimal {}", quotedText(text), c.decimals,
                                     c.decimals == 1 ? "place" : "places"));
    // Packed decimals hold two digits a byte, less one half byte for the sign: length 4 with 2
    // places leaves 8 - 1 - 2 = 5 digits before the point. The subtraction is unsigned, so the
    // declaration must not have more places than digits.
    size_t room = 2u * c.length - 1u - c.decimals;
    if (whole.size() > room) throw ValueError(fmt::format("{} has more than {} digits before the point", quotedText(text), room));
    // Zero gets no minus: "-0.00" becomes "0".
    std::string out = (negative && !(whole.empty() && fraction.empty())) ? "-" : "";
    out += whole.empty() ? "0" : whole;
    if (!fraction.empty()) out += "." + fraction;
    return out;
}

// A real from text: a sign ("+" as well), digits, point, exponent; NaN and
// infinity only when the rules allow them.
double realFromText(const std::string& text, const ValueRules& rules) {
    std::string_view t = text;
    // from_chars takes no plus sign, so one is removed here. "+-1" and "++1" are left whole for
    // from_chars to refuse, as removing the plus would let "+-1" pass as -1.
    if (t.size() > 1 && t[0] == '+' && t[1] != '-' && t[1] != '+') t.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The number must use up the text, so "1.5x" is refused, and so is "1e999", which is beyond a
    // double.
    if (ec != std::errc() || end != t.data() + t.size())
        throw ValueError(fmt::format("{} is not a number", quotedText(text)));
    if (!std::isfinite(v) && !rules.allowNan)
        throw ValueError(fmt::format("{} is not a finite number (--allow-nan lets NaN and infinity in)", quotedText(text)));
    return v;
}

// The character of byte `b` in code page 1252, the five bytes the page
// leaves undefined standing for the control characters of their own number
// (so that every byte converts and converts back), or in code page 437.
char32_t ansiCharacter(unsigned char b) {
    // Byte 0x81, for one, has no character and becomes U+0081. Byte 0 also answers 0 and comes out
    // as itself either way.
    const char16_t c = platform::ansiCodePoint(b);
    return c == 0 ? char32_t{b} : char32_t{c};
}
char32_t oemCharacter(unsigned char b) { return platform::oemCodePoint(b); }

bool inOemPage(char32_t c) {
    if (c < 0x80) return true;
    for (int b = 0x80; b <= 0xFF; ++b)
        if (oemCharacter(static_cast<unsigned char>(b)) == c) return true;
    return false;
}

// The byte of `c` in code page 1252, or -1 when the page lacks it.
int ansiByte(char32_t c) {
    // From 0xA0 to 0xFF the page agrees with Unicode, so only the 32 bytes below that need a
    // search: U+20AC is found at 0x80.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
    for (int b = 0x80; b < 0xA0; ++b)
        if (ansiCharacter(static_cast<unsigned char>(b)) == c) return b;
    return -1;
}

// Writes at most three bytes, which is enough for characters below U+10000; the callers pass only
// single bytes and characters of the two code pages. U+20AC becomes E2 82 AC.
void putUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// "the character 'Ω' (U+03A9)": the character itself only when it shows as
// one (not a control character nor one that turns the direction of text).
std::string characterText(std::string_view utf8, char32_t c) {
    const bool hidden = c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x200B && c <= 0x200F) ||
                        (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    if (hidden) return fmt::format("the character U+{:04X}", static_cast<uint32_t>(c));
    return fmt::format("the character '{}' (U+{:04X})", utf8, static_cast<uint32_t>(c));
}

// The character of the UTF-8 sequence at text[i] (advancing i), or -1 for
// a malformed sequence (cut short, overlong, a surrogate, past U+10FFFF).
int32_t nextUtf8(std::string_view text, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t extra = 0;
    if (lead >= 0x80) {
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
        } else {
            // A continuation byte cannot begin a character, nor can a byte of 0xF8 or more.
            return -1;
        }
    }
    // The shift leaves just the lead's value bits: 0x1F, 0x0F or 0x07 for one, two or three
    // further bytes. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    int32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
        // The length is tested before the byte is read. On failure `i` stays at the start of the
        // bad sequence.
        if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) return -1;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // The least value that needs each length; C0 80 decodes to 0, which is below 0x80, and is
    // refused as overlong.
    static constexpr int32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    if (c < kLeast[extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return -1;
    i += extra + 1;
    return c;
}

}  // namespace

// Cannot fail on odd bytes, since each has a character. Code page 1252 is used for OEM tables too,
// because that is the set in which records pass through the driver.
std::string utf8FromTable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) putUtf8(out, ansiCharacter(static_cast<unsigned char>(ch)));
    return out;
}

// Gives code page 1252 bytes even for an OEM table, where a character must be in both pages. There
// the euro sign fails the first test, being absent from 437, and the Greek capital omega the
// second, being absent from 1252.
std::string tableFromUtf8(std::string_view text) {
    const bool oem = oemText();
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // Kept because nextUtf8 moves `i`; both the position in the message and the character's
        // own bytes are counted from here.
        size_t at = i;
        int32_t c = nextUtf8(text, i);
        if (c < 0) throw ValueError(fmt::format("{} is not UTF-8 text (at byte {})", quotedText(text), at + 1));
        const auto character = static_cast<char32_t>(c);
        const int b = ansiByte(character);
        const std::string_view written = text.substr(at, i - at);
        if (oem && !inOemPage(character))
            throw ValueError(fmt::format("{} is not in code page 437", characterText(written, character)));
        if (b < 0 && oem)
            throw ValueError(fmt::format("{} is in code page 437, but records reach the driver in code page 1252, "
                                         "which lacks it",
                                         characterText(written, character)));
        if (b < 0) throw ValueError(fmt::format("{} is not in code page 1252", characterText(written, character)));
        out += static_cast<char>(b);
    }
    return out;
}

// Case is ignored and underscores count as hyphens, so "ISO_8859_1" is accepted.
InputEncoding encodingNamed(const std::string& name) {
    std::string n;
    for (char c : name) n += c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == "utf-8" || n == "utf8") return InputEncoding::Utf8;
    if (n == "cp1252" || n == "windows-1252") return InputEncoding::Cp1252;
    if (n == "cp437" || n == "ibm437") return InputEncoding::Cp437;
    if (n == "latin1" || n == "iso-8859-1") return InputEncoding::Latin1;
    throw std::runtime_error(fmt::format(
        "unknown encoding {} (utf-8, cp1252 or windows-1252, cp437, latin1 or iso-8859-1)", quotedText(name)));
}

std::string utf8FromInput(std::string_view text, InputEncoding encoding) {
    // UTF-8 is passed on without a check; malformed bytes are refused later, when tableFromUtf8
    // converts the value.
    if (encoding == InputEncoding::Utf8) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        switch (encoding) {
            case InputEncoding::Cp1252: putUtf8(out, ansiCharacter(b)); break;
            case InputEncoding::Cp437: putUtf8(out, oemCharacter(b)); break;
            // In Latin-1 a byte's number is its character, so 0x80 to 0x9F become control
            // characters here, unlike in code page 1252.
            default: putUtf8(out, char32_t{b}); break;
        }
    }
    return out;
}

// The result has the form putRow needs: an integer, a double, or text for decimals and strings.
// Null gives an empty optional.
std::optional<Json> checkedValue(const ColumnDef& c, const Json& value, const ValueRules& rules) {
    if (value.is_null()) return std::nullopt;
    switch (c.type) {
        case ColumnType::Byte:
        case ColumnType::Short:
        case ColumnType::Long: {
            // A number written as 3.0 is a float to the JSON library and is refused, though its
            // value is whole.
            if (!value.is_number_integer())
                throw ValueError(fmt::format("{} is not a whole number", describeJson(value)));
            IntRange r = rangeOf(c.type);
            // Must come before the signed reading: 18446744073709551615 would turn into -1 there
            // and pass the range test of a short field.
            if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(r.high))
                throw ValueError(fmt::format("{} is out of range for a {} field", describeJson(value), typeName(c.type)));
            int64_t v = value.get<int64_t>();
            if (v < r.low || v > r.high)
                throw ValueError(fmt::format("{} is out of range for a {} field ({} to {})", v, typeName(c.type), r.low, r.high));
            return Json(v);
        }
        case ColumnType::Real:
            // Text as well, as for decimals: "+1.5", "2e3", and "NaN" where allowed.
            if (value.is_string()) return Json(realFromText(value.get<std::string>(), rules));
            if (!value.is_number()) throw ValueError(fmt::format("{} is not a number", describeJson(value)));
            if (!std::isfinite(value.get<double>()) && !rules.allowNan)
                throw ValueError(fmt::format("{} is not a finite number", describeJson(value)));
            return Json(value.get<double>());
        case ColumnType::Decimal:
            if (value.is_string()) return Json(checkedDecimal(c, value.get<std::string>()));
            // A JSON number's shortest exact text ("1.005", "1e+20"), so that
            // a value the field cannot hold is refused rather than rounded.
            if (value.is_number()) return Json(checkedDecimal(c, value.dump()));
            throw ValueError(fmt::format("{} is not a decimal number", describeJson(value)));
        case ColumnType::String: {
            if (!value.is_string()) throw ValueError(fmt::format("{} is not text", describeJson(value)));
            // One byte a character in the table's set: the field's length
            // counts characters.
            size_t length = tableFromUtf8(value.get_ref<const std::string&>()).size();
            // Counted after conversion, so "é" takes one place although it is two bytes of UTF-8.
            if (length > c.length)
                throw ValueError(fmt::format("the text is {} {} long; the field holds {}", length,
                                             length == 1 ? "character" : "characters", c.length));
            // Returned still as UTF-8; putRow does the conversion for the record.
            return value;
        }
    }
    return std::nullopt;
}

std::optional<Json> valueFromText(const ColumnDef& c, const std::string& text, const ValueRules& rules) {
    // Empty text means no value for text fields too, so an empty cell and a missing one are stored
    // alike.
    if (text.empty()) return std::nullopt;
    switch (c.type) {
        case ColumnType::Byte:
        case ColumnType::Short:
        case ColumnType::Long: {
            int64_t v = 0;
            // Unlike a real, a whole number may not start with a plus sign, and "12.0" is refused
            // because the text must be used up.
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (ec != std::errc() || end != text.data() + text.size())
                throw ValueError(fmt::format("{} is not a whole number", quotedText(text)));
            // The range is tested there: "300" parses well but is refused for a byte field.
            return checkedValue(c, Json(v), rules);
        }
        case ColumnType::Real:
            return Json(realFromText(text, rules));
        case ColumnType::Decimal:
            return Json(checkedDecimal(c, text));
        case ColumnType::String:
            return checkedValue(c, Json(text), rules);
    }
    return std::nullopt;
}

std::string checkedMemo(const MemoDef& memo, const Json& value) {
    if (value.is_null()) return {};
    if (!value.is_string()) throw ValueError(fmt::format("the memo {} is not text", describeJson(value)));
    const std::string& s = value.get_ref<const std::string&>();
    // A binary memo is measured in raw bytes, a text memo in characters of the table, which also
    // refuses characters the table cannot hold.
    size_t length = memo.binary ? s.size() : tableFromUtf8(s).size();
    if (length > memo.size)
        throw ValueError(fmt::format("the memo is {} {} long; it holds {}", length,
                                     memo.binary ? "bytes" : "characters", memo.size));
    return s;
}

// Expects values that have been through the checks above. A decimal must already be text, since a
// JSON number would make get<std::string> throw.
void putRow(Declaration& decl, const TableSchema& schema, const RowValues& row) {
    // The buffer is used again for row after row, so it is cleared first and nothing of the last
    // record stays behind.
    std::memset(decl.record(), 0, decl.recordLength());
    for (size_t i = 0; i < schema.fields.size(); ++i) {
        const ColumnDef& c = schema.fields[i];
        // A row may be shorter than the schema; the fields past its end count as absent.
        const std::optional<Json>& v = i < row.fields.size() ? row.fields[i] : std::nullopt;
        switch (c.type) {
            case ColumnType::Byte:
            case ColumnType::Short:
            case ColumnType::Long: decl.setInt(c.name, v ? v->get<int64_t>() : 0); break;
            case ColumnType::Real: decl.setReal(c.name, v ? v->get<double>() : 0.0); break;
            case ColumnType::Decimal: decl.setDecimal(c.name, v ? v->get<std::string>() : std::string("0")); break;
            case ColumnType::String: decl.setString(c.name, v ? tableFromUtf8(v->get<std::string>()) : std::string()); break;
        }
    }
    if (schema.memo) {
        std::string memo = row.memo.value_or(std::string());
        // Set even for a row without a memo, so that the text of the row before does not carry
        // over. Binary bytes go in unconverted.
        decl.setMemo(0, schema.memo->binary ? memo : tableFromUtf8(memo));
    }
}

// Reads what the buffers hold now, so it must run before the next record is fetched, for instance
// inside the callback of forEachRecord.
Json getRow(Declaration& decl, const TableSchema& schema) {
    Json row = Json::object();
    for (const ColumnDef& c : schema.fields) {
        switch (c.type) {
            case ColumnType::Byte:
            case ColumnType::Short:
            case ColumnType::Long: row[c.name] = decl.getInt(c.name); break;
            case ColumnType::Real: row[c.name] = decl.getReal(c.name); break;
            // Decimals stay text, as a double could not hold each of them exactly.
            case ColumnType::Decimal: row[c.name] = decl.getDecimalText(c.name); break;
            case ColumnType::String: row[c.name] = utf8FromTable(decl.getString(c.name)); break;
        }
    }
    // The bytes of a binary memo are passed on as they are and may not be valid UTF-8, which the
    // JSON library by default refuses to dump.
    if (schema.memo) row[schema.memo->name] = schema.memo->binary ? decl.memo(0) : utf8FromTable(decl.memo(0));
    return row;
}

// Strings come out without the quotes and escapes that dump would add.
std::string cellText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d)) return value.dump();
        // The shortest digits that read back as the same double, so 0.1 stays "0.1".
        return fmt::format("{}", d);
    }
    // Null becomes an empty cell, which valueFromText reads back as no value.
    if (value.is_null()) return {};
    return value.dump();
}

}  // namespace vdl::cli
