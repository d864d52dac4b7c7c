#include "record_codec.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/core.h>

#include "json_text.h"

namespace vdl::cli {

namespace {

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

// A packed decimal's text, checked: an optional sign, digits, an optional
// point and fraction; at most `places` digits after the point and at most
// 2 * length - 1 - places before it (leading zeros do not count).
std::string checkedDecimal(const ColumnDef& c, const std::string& text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    size_t whole = 0, fraction = 0, significant = 0;
    bool point = false, anyDigit = false;
    for (; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '.' && !point) {
            point = true;
        } else if (ch >= '0' && ch <= '9') {
            anyDigit = true;
            if (point) {
                ++fraction;
            } else {
                ++whole;
                if (ch != '0' || significant > 0) ++significant;
            }
        } else {
            throw ValueError(fmt::format("{} is not a decimal number", quotedText(text)));
        }
    }
    if (!anyDigit) throw ValueError(fmt::format("{} is not a decimal number", quotedText(text)));
    if (fraction > c.decimals) throw ValueError(fmt::format("{} has more than {} decimal places", quotedText(text), c.decimals));
    size_t room = 2u * c.length - 1u - c.decimals;
    if (significant > room) throw ValueError(fmt::format("{} has more than {} digits before the point", quotedText(text), room));
    return text;
}

}  // namespace

std::optional<Json> checkedValue(const ColumnDef& c, const Json& value) {
    if (value.is_null()) return std::nullopt;
    switch (c.type) {
        case ColumnType::Byte:
        case ColumnType::Short:
        case ColumnType::Long: {
            if (!value.is_number_integer())
                throw ValueError(fmt::format("{} is not a whole number", describeJson(value)));
            IntRange r = rangeOf(c.type);
            if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(r.high))
                throw ValueError(fmt::format("{} is out of range for a {} field", describeJson(value), typeName(c.type)));
            int64_t v = value.get<int64_t>();
            if (v < r.low || v > r.high)
                throw ValueError(fmt::format("{} is out of range for a {} field ({} to {})", v, typeName(c.type), r.low, r.high));
            return Json(v);
        }
        case ColumnType::Real:
            if (!value.is_number()) throw ValueError(fmt::format("{} is not a number", describeJson(value)));
            return Json(value.get<double>());
        case ColumnType::Decimal:
            if (value.is_string()) return Json(checkedDecimal(c, value.get<std::string>()));
            if (value.is_number_integer()) return Json(checkedDecimal(c, value.dump()));
            if (value.is_number()) return Json(checkedDecimal(c, fmt::format("{:.{}f}", value.get<double>(), c.decimals)));
            throw ValueError(fmt::format("{} is not a decimal number", describeJson(value)));
        case ColumnType::String: {
            if (!value.is_string()) throw ValueError(fmt::format("{} is not text", describeJson(value)));
            const std::string& s = value.get_ref<const std::string&>();
            if (s.size() > c.length)
                throw ValueError(fmt::format("the text is {} bytes long; the field holds {}", s.size(), c.length));
            return value;
        }
    }
    return std::nullopt;
}

std::optional<Json> valueFromText(const ColumnDef& c, const std::string& text) {
    if (text.empty()) return std::nullopt;
    switch (c.type) {
        case ColumnType::Byte:
        case ColumnType::Short:
        case ColumnType::Long: {
            int64_t v = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (ec != std::errc() || end != text.data() + text.size())
                throw ValueError(fmt::format("{} is not a whole number", quotedText(text)));
            return checkedValue(c, Json(v));
        }
        case ColumnType::Real: {
            double v = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (ec != std::errc() || end != text.data() + text.size())
                throw ValueError(fmt::format("{} is not a number", quotedText(text)));
            return Json(v);
        }
        case ColumnType::Decimal:
            return Json(checkedDecimal(c, text));
        case ColumnType::String:
            return checkedValue(c, Json(text));
    }
    return std::nullopt;
}

std::string checkedMemo(const MemoDef& memo, const Json& value) {
    if (value.is_null()) return {};
    if (!value.is_string()) throw ValueError(fmt::format("the memo {} is not text", describeJson(value)));
    const std::string& s = value.get_ref<const std::string&>();
    if (s.size() > memo.size)
        throw ValueError(fmt::format("the memo is {} bytes long; it holds {}", s.size(), memo.size));
    return s;
}

void putRow(Declaration& decl, const TableSchema& schema, const RowValues& row) {
    std::memset(decl.record(), 0, decl.recordLength());
    for (size_t i = 0; i < schema.fields.size(); ++i) {
        const ColumnDef& c = schema.fields[i];
        const std::optional<Json>& v = i < row.fields.size() ? row.fields[i] : std::nullopt;
        switch (c.type) {
            case ColumnType::Byte:
            case ColumnType::Short:
            case ColumnType::Long: decl.setInt(c.name, v ? v->get<int64_t>() : 0); break;
            case ColumnType::Real: decl.setReal(c.name, v ? v->get<double>() : 0.0); break;
            case ColumnType::Decimal: decl.setDecimal(c.name, v ? v->get<std::string>() : std::string("0")); break;
            case ColumnType::String: decl.setString(c.name, v ? v->get<std::string>() : std::string()); break;
        }
    }
    if (schema.memo) decl.setMemo(0, row.memo.value_or(std::string()));
}

Json getRow(Declaration& decl, const TableSchema& schema) {
    Json row = Json::object();
    for (const ColumnDef& c : schema.fields) {
        switch (c.type) {
            case ColumnType::Byte:
            case ColumnType::Short:
            case ColumnType::Long: row[c.name] = decl.getInt(c.name); break;
            case ColumnType::Real: row[c.name] = decl.getReal(c.name); break;
            case ColumnType::Decimal: row[c.name] = decl.getDecimalText(c.name); break;
            case ColumnType::String: row[c.name] = decl.getString(c.name); break;
        }
    }
    if (schema.memo) row[schema.memo->name] = decl.memo(0);
    return row;
}

std::string cellText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d)) return value.dump();
        return fmt::format("{}", d);
    }
    if (value.is_null()) return {};
    return value.dump();
}

}  // namespace vdl::cli
