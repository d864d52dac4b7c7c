// Typed access to the fields of a declared record, by name. Numbers are
// stored little-endian, byte by byte. A packed decimal of n bytes holds a
// sign nibble (0 positive, 0xF negative: bit 7 of the first byte marks a
// negative value) followed by 2n - 1 decimal digits, most significant first;
// the last `decimalPlaces` digits are the fraction.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "vdl/program.h"

namespace vdl {

namespace {

// Converts between C++ values and the bytes of the record buffer, the same buffer the driver is
// given. Each accessor has elementAt check the name, index and extent and return the address, then
// acts on the field's type. setInt and getInt pass REAL and DECIMAL fields on to the accessors for
// those types. Decimals travel as text: setDecimal packs what scaledDigits returns, and getDecimal
// parses what getDecimalText prints.
uint32_t elements(const VdlFieldDesc& d) {
    uint32_t n = 1;
    for (uint32_t i = 0; i < d.dimensionCount && i < 4; ++i) n *= d.dimensions[i] == 0 ? 1 : d.dimensions[i];
    return n;
}

// Keeps only the low n bytes, so callers check the range first: 0x1234 with n = 2 is stored as 34
// 12.
void putLE(uint8_t* p, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Does not extend the sign. Callers cast to the signed type of the field's width: FF FF is 65535
// here and -1 after the cast to int16_t.
uint64_t getLE(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

FieldType typeOf(const VdlFieldDesc& d) { return static_cast<FieldType>(d.typeCode); }

// Digits (no sign, no point) of `text` scaled to `places` decimal places,
// rounded half away from zero; *negative receives the sign.
std::string scaledDigits(std::string_view text, uint8_t places, bool* negative) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    *negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) *negative = text[i++] == '-';
    std::string whole, fraction;
    bool point = false, any = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            (point ? fraction : whole) += c;
            any = true;
        } else if (c == '.' && !point) {
            // A second point falls through to the throw below.
            point = true;
        } else if (c == ' ') {
            break;
        } else {
            throw std::invalid_argument("not a decimal number: " + std::string(text));
        }
    }
    // After the number only blanks may follow, so "12 3" is rejected.
    for (; i < text.size(); ++i) {
        if (text[i] != ' ') throw std::invalid_argument("not a decimal number: " + std::string(text));
    }
    // Rejects text without a digit, such as "", "-" or "."; ".5" passes.
    if (!any) throw std::invalid_argument("not a decimal number: " + std::string(text));
    // Looks at the first digit that will be dropped. "-12.345" with 2 places has fraction "345";
    // its '5' rounds "1234" up to "1235", and the sign is kept apart. A short fraction is padded
    // instead: "7" with 2 places gives "700".
    bool roundUp = fraction.size() > places && fraction[places] >= '5';
    fraction.resize(places, '0');
    std::string digits = whole + fraction;
    if (roundUp) {
        size_t k = digits.size();
        while (k > 0) {
            if (digits[k - 1] == '9') {
                digits[k - 1] = '0';
                --k;
            } else {
                ++digits[k - 1];
                break;
            }
        }
        // The carry ran through every digit: "9.99" with 1 place goes from "99" to "00" and then
        // "100", which is 10.0.
        if (k == 0) digits.insert(digits.begin(), '1');
    }
    // Leading zeros go, so the caller's capacity test counts only digits that matter. Zero becomes
    // an empty string and loses its sign: "-0.004" with 2 places is plain zero.
    const size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? std::string() : digits.substr(first);
    if (digits.empty()) *negative = false;
    return digits;
}

}  // namespace

uint8_t* Declaration::elementAt(std::string_view name, uint32_t index, const VdlFieldDesc** desc) const {
    const VdlFieldDesc* d = field(name);
    if (d == nullptr) throw std::invalid_argument("no such field: " + std::string(name));
    // The index is zero-based and runs flat over all dimensions. A member of a repeated group has
    // only its own dimensions, so it resolves to its place in the group's first element.
    if (index >= elements(*d)) throw std::out_of_range("element index out of range: " + std::string(name));
    const uint64_t offset = static_cast<uint64_t>(d->offset) + static_cast<uint64_t>(index) * d->elementSize;
    // The whole element must fit: at offset 10 with 4-byte elements, index 2 covers bytes 18 to 21
    // and needs a record length of at least 22.
    if (offset + d->elementSize > file_.recordLength) throw std::out_of_range("field outside the record");
    *desc = d;
    return const_cast<uint8_t*>(record_.data()) + offset;
}

void Declaration::setInt(std::string_view name, int64_t value, uint32_t index) {
    const VdlFieldDesc* d = nullptr;
    uint8_t* p = elementAt(name, index, &d);
    switch (typeOf(*d)) {
    case FieldType::Byte:
        if (value < 0 || value > 255) throw std::out_of_range("byte value out of range");
        p[0] = static_cast<uint8_t>(value);
        return;
    case FieldType::Short:
        // Without this test putLE would drop the high bytes, and 40000 would read back as -25536.
        if (value < INT16_MIN || value > INT16_MAX) throw std::out_of_range("short value out of range");
        putLE(p, static_cast<uint64_t>(value), 2);
        return;
    case FieldType::Long:
        if (value < INT32_MIN || value > INT32_MAX) throw std::out_of_range("long value out of range");
        putLE(p, static_cast<uint64_t>(value), 4);
        return;
    case FieldType::Real:
        setReal(name, static_cast<double>(value), index);
        return;
    case FieldType::Decimal:
        // Going through text keeps all digits of the integer; setDecimal adds the places, so 12
        // with 2 places is packed as 1200.
        setDecimal(name, std::to_string(value), index);
        return;
    default:
        throw std::invalid_argument("not a number field: " + std::string(name));
    }
}

int64_t Declaration::getInt(std::string_view name, uint32_t index) const {
    const VdlFieldDesc* d = nullptr;
    const uint8_t* p = elementAt(name, index, &d);
    switch (typeOf(*d)) {
    case FieldType::Byte: return p[0];
    case FieldType::Short: return static_cast<int16_t>(getLE(p, 2));
    case FieldType::Long: return static_cast<int32_t>(getLE(p, 4));
    // The cast drops the fraction toward zero, here and for DECIMAL: 12.99 gives 12 and -12.99
    // gives -12.
    case FieldType::Real: return static_cast<int64_t>(getReal(name, index));
    case FieldType::Decimal: return static_cast<int64_t>(getDecimal(name, index));
    default: throw std::invalid_argument("not a number field: " + std::string(name));
    }
}

void Declaration::setReal(std::string_view name, double value, uint32_t index) {
    const VdlFieldDesc* d = nullptr;
    uint8_t* p = elementAt(name, index, &d);
    if (typeOf(*d) != FieldType::Real || d->elementSize != 8) throw std::invalid_argument("not a REAL field");
    uint64_t bits = 0;
    // Copies the bit pattern of the double; putLE then fixes the byte order whatever the host
    // uses.
    std::memcpy(&bits, &value, 8);
    putLE(p, bits, 8);
}

double Declaration::getReal(std::string_view name, uint32_t index) const {
    const VdlFieldDesc* d = nullptr;
    const uint8_t* p = elementAt(name, index, &d);
    if (typeOf(*d) != FieldType::Real || d->elementSize != 8) throw std::invalid_argument("not a REAL field");
    const uint64_t bits = getLE(p, 8);
    double value = 0;
    std::memcpy(&value, &bits, 8);
    return value;
}

void Declaration::setDecimal(std::string_view name, std::string_view value, uint32_t index) {
    const VdlFieldDesc* d = nullptr;
    uint8_t* p = elementAt(name, index, &d);
    if (typeOf(*d) != FieldType::Decimal || d->elementSize == 0) throw std::invalid_argument("not a DECIMAL field");
    bool negative = false;
    const std::string digits = scaledDigits(value, d->decimalPlaces, &negative);
    const size_t capacity = 2 * static_cast<size_t>(d->elementSize) - 1;
    // Thrown before the field is touched, so a value that does not fit leaves the old one in
    // place. Three bytes hold 5 digits.
    if (digits.size() > capacity) throw std::out_of_range("value too large for the DECIMAL field");
    // Needed because the digits are ORed into place below.
    std::memset(p, 0, d->elementSize);
    // Nibble 0 is the sign; digits fill the nibbles from the right.
    for (size_t k = 0; k < digits.size(); ++k) {
        const size_t nibble = 2 * d->elementSize - 1 - k;
        const auto digit = static_cast<uint8_t>(digits[digits.size() - 1 - k] - '0');
        p[nibble / 2] |= (nibble % 2 == 0) ? static_cast<uint8_t>(digit << 4) : digit;
    }
    // Example: "-12.345" with 2 places in 3 bytes gives digits 1235, stored as F0 12 35.
    if (negative) p[0] |= 0xF0;
}

void Declaration::setDecimal(std::string_view name, long double value, uint32_t index) {
    const VdlFieldDesc* d = field(name);
    if (d == nullptr) throw std::invalid_argument("no such field: " + std::string(name));
    // Infinity and NaN would print as words, not digits.
    if (!std::isfinite(value)) throw std::out_of_range("not a finite number");
    char text[128];
    // Fixed notation, because scaledDigits rejects an exponent.
    std::snprintf(text, sizeof text, "%.*Lf", static_cast<int>(d->decimalPlaces) + 1, value);
    setDecimal(name, std::string_view(text), index);
}

std::string Declaration::getDecimalText(std::string_view name, uint32_t index) const {
    const VdlFieldDesc* d = nullptr;
    const uint8_t* p = elementAt(name, index, &d);
    if (typeOf(*d) != FieldType::Decimal || d->elementSize == 0) throw std::invalid_argument("not a DECIMAL field");
    std::string digits;
    // Starts at 1 to skip the sign nibble. Odd nibbles are the low half of their byte.
    for (size_t nibble = 1; nibble < 2 * static_cast<size_t>(d->elementSize); ++nibble) {
        const uint8_t byte = p[nibble / 2];
        const uint8_t digit = (nibble % 2 == 0) ? byte >> 4 : byte & 0x0F;
        // A nibble above 9 is not a decimal digit and reads as 9.
        digits += static_cast<char>('0' + (digit > 9 ? 9 : digit));
    }
    const size_t places = std::min<size_t>(d->decimalPlaces, digits.size());
    std::string whole = digits.substr(0, digits.size() - places);
    const std::string fraction = digits.substr(digits.size() - places);
    const size_t first = whole.find_first_not_of('0');
    whole = first == std::string::npos ? "0" : whole.substr(first);
    std::string text = whole;
    if (places > 0) text += "." + fraction;
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    // Only bit 7 decides the sign, and zero is printed without one. F0 12 35 with 2 places gives
    // digits 01235 and the text "-12.35".
    if ((p[0] & 0x80) != 0 && !zero) text.insert(text.begin(), '-');
    return text;
}

long double Declaration::getDecimal(std::string_view name, uint32_t index) const {
    // The result is the nearest long double; getDecimalText gives the exact digits.
    return std::strtold(getDecimalText(name, index).c_str(), nullptr);
}

void Declaration::setString(std::string_view name, std::string_view value, uint32_t index) {
    const VdlFieldDesc* d = nullptr;
    uint8_t* p = elementAt(name, index, &d);
    const size_t size = d->elementSize;
    switch (typeOf(*d)) {
    case FieldType::String:
    case FieldType::Group: {
        const size_t n = std::min(value.size(), size);
        std::memcpy(p, value.data(), n);
        std::memset(p + n, ' ', size - n);
        return;
    }
    case FieldType::CString: {
        if (size == 0) return;
        // One byte is kept for the terminator. The rest is zeroed, so nothing of a longer old
        // value remains.
        const size_t n = std::min(value.size(), size - 1);
        std::memcpy(p, value.data(), n);
        std::memset(p + n, 0, size - n);
        return;
    }
    case FieldType::PString: {
        if (size == 0) return;
        // The first byte holds the length, which limits the text to 255 and to size - 1: "HELLO"
        // in 4 bytes is stored as 3 and "HEL". Size 0 has returned above, before the subtraction
        // could wrap.
        const size_t n = std::min({value.size(), size - 1, static_cast<size_t>(255)});
        p[0] = static_cast<uint8_t>(n);
        std::memcpy(p + 1, value.data(), n);
        std::memset(p + 1 + n, ' ', size - 1 - n);
        return;
    }
    default:
        throw std::invalid_argument("not a text field: " + std::string(name));
    }
}

std::string Declaration::getString(std::string_view name, uint32_t index, bool trimRight) const {
    const VdlFieldDesc* d = nullptr;
    const uint8_t* p = elementAt(name, index, &d);
    const size_t size = d->elementSize;
    std::string text;
    switch (typeOf(*d)) {
    case FieldType::String:
    case FieldType::Group:
        text.assign(reinterpret_cast<const char*>(p), size);
        break;
    case FieldType::CString:
        // Stops at the field's end if no terminator is found.
        text.assign(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), size));
        break;
    case FieldType::PString:
        // The length byte comes from the record and may exceed the field, so it is capped.
        if (size > 0) text.assign(reinterpret_cast<const char*>(p + 1), std::min<size_t>(p[0], size - 1));
        break;
    default:
        throw std::invalid_argument("not a text field: " + std::string(name));
    }
    // Applies to each text type, so blanks stored on purpose at the end are lost too unless
    // trimRight is false.
    if (trimRight) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    return text;
}

}  // namespace vdl
