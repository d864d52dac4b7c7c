// Key value encoding: each field type's bytes must sort like its values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "key_fixture.h"
#include "keys/key_value.h"
#include "vdl/error.h"

namespace vdl::keys {
namespace {

using test::FieldDecl;
using test::KeyFixture;
using Bytes = std::vector<uint8_t>;

// Going through uint16_t makes the high byte well defined for negatives: le16(-256) gives 00 FF.
Bytes le16(int16_t v) { return {uint8_t(v), uint8_t(uint16_t(v) >> 8)}; }
Bytes le32(int32_t v) {
    uint32_t u = uint32_t(v);
    return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}
// Copies the bit pattern instead of converting the number, so -0.0 keeps its sign bit. The shifts
// then put the low byte first whatever the host's byte order: 1.0 ends in F0 3F.
Bytes dbl(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    Bytes b(8);
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(bits >> (8 * i));
    return b;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Key value bytes (the entry without its record number) of one record.
Bytes keyValue(KeyFixture& f) {
    // componentsLength counts value bytes only, so the four bytes of the record number are added
    // here and cut off again below. That makes the 7 passed as record number irrelevant to the
    // result.
    Bytes entry(4 + componentsLength(f.key()));
    buildKeyEntry(f.key(), recordOf(f.key()), entry, 7);
    return Bytes(entry.begin() + 4, entry.end());
}

// Encodes one value through a key with a single component. Only a pointer to raw is handed on,
// without its length, so raw must already be as long as the field, with text padded by the caller.
Bytes encodeOne(FieldDecl field, const Bytes& raw, uint8_t attributes = 0, bool oem = false) {
    KeyFixture f({field}, attributes, oem);
    f.set(0, raw.data());
    return keyValue(f);
}

// memcmp promises only the sign of its result, not its size, so results are reduced to -1, 0 or 1
// before they are compared for equality.
int sign(int v) { return (v > 0) - (v < 0); }

// Equal ranks demand identical key bytes, not just neighbouring ones: "ABC " and "abc " share rank
// 0 when case is ignored.
struct Ranked {
    int rank;  // program order; equal ranks are equal values
    Bytes raw;
};

struct OrderCase {
    const char* name;
    // Type code, then size in bytes: {9, 8} is the 8-byte double.
    FieldDecl field;
    uint8_t attributes;
    bool oem;
    std::vector<Ranked> values;
};

TEST(KeyValueTest, EncodedBytesSortInProgramOrder) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // The smallest positive double. With its negative and the two zeros it checks the order right
    // where the sign changes.
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    // The text rows show that plain byte order is not enough: "a" (0x61) must file before "B"
    // (0x42), and accented forms of A come between "a" and "B". An earlier character outweighs
    // later ones, so "Ab" files before "a" followed by blanks.
    const std::vector<OrderCase> cases = {
        {"byte", {1, 1}, 0, false, {{0, {0}}, {1, {1}}, {2, {127}}, {3, {128}}, {4, {200}}, {5, {255}}}},
        {"short", {2, 2}, 0, false,
         {{0, le16(-32768)}, {1, le16(-256)}, {2, le16(-1)}, {3, le16(0)}, {4, le16(1)}, {5, le16(255)},
          {6, le16(256)}, {7, le16(32767)}}},
        {"long", {6, 4}, 0, false,
         {{0, le32(INT32_MIN)}, {1, le32(-65536)}, {2, le32(-2)}, {3, le32(-1)}, {4, le32(0)}, {5, le32(1)},
          {6, le32(256)}, {7, le32(INT32_MAX)}}},
        {"real", {9, 8}, 0, false,
         {{0, dbl(-inf)}, {1, dbl(-1e300)}, {2, dbl(-1.5)}, {3, dbl(-1.0)}, {4, dbl(-tiny)}, {5, dbl(-0.0)},
          {6, dbl(0.0)}, {7, dbl(tiny)}, {8, dbl(1.0)}, {9, dbl(1.5)}, {10, dbl(1e300)}, {11, dbl(inf)}}},
        // 3 bytes: sign nibble and 5 digits. The sign bit alone decides, so
        // a negative zero files just below +0.
        {"decimal", {10, 3}, 0, false,
         {{0, {0x89, 0x99, 0x99}}, {1, {0x81, 0x23, 0x45}}, {2, {0x80, 0x00, 0x10}}, {3, {0x80, 0x00, 0x01}},
          {4, {0x80, 0x00, 0x00}}, {5, {0x00, 0x00, 0x00}}, {6, {0x00, 0x00, 0x01}}, {7, {0x00, 0x00, 0x10}},
          {8, {0x01, 0x23, 0x45}}, {9, {0x09, 0x99, 0x99}}}},
        {"text", {18, 4}, 0, false,
         {{0, text("    ")}, {1, text("!   ")}, {2, text("1   ")}, {3, text("\xB9   ")}, {4, text("2   ")},
          {5, text("A   ")}, {6, text("AB  ")}, {7, text("Ab  ")}, {8, text("a   ")}, {9, text("aZ  ")},
          {10, text("\xC0   ")}, {11, text("\xE0   ")}, {12, text("\xE4z  ")}, {13, text("\xC6   ")},
          {14, text("B   ")}, {15, text("b   ")}, {16, text("Cz  ")}, {17, text("\xC7   ")}, {18, text("e   ")},
          {19, text("\xE9   ")}, {20, text("f   ")}, {21, text("Z   ")}, {22, text("z   ")}}},
        {"group, no case", {22, 4}, VDL_KA_NOCASE, false,
         {{0, text("ABC ")}, {0, text("abc ")}, {0, text("aBc ")}, {1, text("abd ")}, {2, text("\xC0" "BC ")},
          {2, text("\xE0" "bc ")}, {3, text("\xC9   ")}, {3, text("\xE9   ")}, {4, text("f   ")}}},
        {"OEM text", {18, 2}, 0, true,
         {{0, text("E ")}, {1, text("e ")}, {2, text("\xC9 ")}, {3, text("\xE9 ")}, {4, text("f ")}}},
        {"OEM text, no case", {18, 2}, VDL_KA_NOCASE, true,
         {{0, text("e ")}, {0, text("E ")}, {1, text("\xE9 ")}, {1, text("\xC9 ")}, {2, text("f ")}}},
    };
    for (const OrderCase& c : cases) {
        std::vector<Bytes> encoded;
        for (const Ranked& v : c.values) encoded.push_back(encodeOne(c.field, v.raw, c.attributes, c.oem));
        for (size_t i = 0; i < encoded.size(); ++i) {
            ASSERT_EQ(encoded[i].size(), c.field.size) << c.name;
            // Runs over all pairs in both directions and each value against itself, so a result of
            // 0 is required as strictly as a smaller or greater one.
            for (size_t j = 0; j < encoded.size(); ++j) {
                int got = sign(std::memcmp(encoded[i].data(), encoded[j].data(), c.field.size));
                EXPECT_EQ(got, sign(c.values[i].rank - c.values[j].rank)) << c.name << " values " << i << ", " << j;
            }
        }
    }
}

// The sorting test would accept any encoding that keeps the order; this one pins the exact bytes.
// Integers become big-endian with the sign bit flipped: 1 is stored as 01 00 and filed as 80 01.
// Doubles and decimals hold sign and magnitude, so positives get the top bit set while negatives
// have all bits inverted, which makes a larger magnitude sort lower: the decimal 81 23 becomes 7E
// DC.
TEST(KeyValueTest, NumericEncodingsGiveTheseBytes) {
    struct Case {
        FieldDecl field;
        Bytes raw;
        Bytes key;
    };
    const std::vector<Case> cases = {
        {{2, 2}, le16(-32768), {0x00, 0x00}},
        {{2, 2}, le16(-1), {0x7F, 0xFF}},
        {{2, 2}, le16(0), {0x80, 0x00}},
        {{2, 2}, le16(1), {0x80, 0x01}},
        {{2, 2}, le16(32767), {0xFF, 0xFF}},
        {{6, 4}, le32(1), {0x80, 0x00, 0x00, 0x01}},
        {{6, 4}, le32(-2), {0x7F, 0xFF, 0xFF, 0xFE}},
        {{9, 8}, dbl(1.0), {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
        {{9, 8}, dbl(-1.0), {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{9, 8}, dbl(0.0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
        // The sign bit decides: a negative zero is inverted like any negative.
        {{9, 8}, dbl(-0.0), {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{1, 1}, {200}, {0xC8}},
        {{10, 2}, {0x01, 0x23}, {0x81, 0x23}},
        {{10, 2}, {0x81, 0x23}, {0x7E, 0xDC}},
        {{10, 2}, {0x00, 0x00}, {0x80, 0x00}},
        {{10, 2}, {0x80, 0x00}, {0x7F, 0xFF}},
        // Bits 4 to 6 of the first byte are copied like the digits.
        {{10, 2}, {0x10, 0x00}, {0x90, 0x00}},
        {{10, 2}, {0x90, 0x00}, {0x6F, 0xFF}},
    };
    for (const Case& c : cases) EXPECT_EQ(encodeOne(c.field, c.raw), c.key) << int(c.field.type);
}

// Random values against their natural order, per numeric type.
TEST(KeyValueTest, RandomNumbersSortLikeTheirValues) {
    // The fixed seed repeats the same values on each run, so a failure can be reproduced. An extra
    // draw anywhere in the loop shifts all values after it.
    std::mt19937_64 rng(20240611);
    // The top bit of the first byte is the sign and its low nibble the first digit; the other two
    // bytes hold two digits each, so -12345 becomes 81 23 45. The value must lie within -99999 to
    // 99999, as higher digits would be dropped. Zero comes out without a sign.
    auto packed = [](int32_t v) {  // 3 bytes, 5 digits
        uint32_t m = uint32_t(v < 0 ? -v : v);
        uint8_t d[5];
        for (int i = 4; i >= 0; --i, m /= 10) d[i] = uint8_t(m % 10);
        return Bytes{uint8_t((v < 0 ? 0x80 : 0) | d[0]), uint8_t(d[1] << 4 | d[2]), uint8_t(d[3] << 4 | d[4])};
    };
    for (int round = 0; round < 20000; ++round) {
        // Two random 32-bit numbers almost never match, so about one time in three b32 repeats a32
        // to exercise equal keys.
        int32_t a32 = int32_t(rng()), b32 = int32_t(rng() % 3 == 0 ? uint64_t(a32) : rng());
        // Both encodings are temporaries that live until the whole expression ends. Saving a
        // data() pointer in a variable first would leave it dangling. The expected sign comes from
        // comparisons because a32 - b32 could overflow.
        EXPECT_EQ(sign(std::memcmp(encodeOne({6, 4}, le32(a32)).data(), encodeOne({6, 4}, le32(b32)).data(), 4)),
                  sign((a32 > b32) - (a32 < b32)));
        // Here a plain difference is enough: both operands are promoted to int, and it stays
        // within 65535 either way.
        int16_t a16 = int16_t(rng()), b16 = int16_t(rng());
        EXPECT_EQ(sign(std::memcmp(encodeOne({2, 2}, le16(a16)).data(), encodeOne({2, 2}, le16(b16)).data(), 2)),
                  sign(a16 - b16));
        // Raw bit patterns reach exponents of all sizes, which a uniform range of doubles would
        // hardly do.
        uint64_t ab = rng(), bb = rng();
        double ad, bd;
        std::memcpy(&ad, &ab, 8);
        std::memcpy(&bd, &bb, 8);
        // NaN has no place in the order: both comparisons below would be false and wrongly demand
        // equal keys.
        if (!std::isnan(ad) && !std::isnan(bd)) {
            EXPECT_EQ(sign(std::memcmp(encodeOne({9, 8}, dbl(ad)).data(), encodeOne({9, 8}, dbl(bd)).data(), 8)),
                      sign((ad > bd) - (ad < bd)));
        }
        // ap covers the full five-digit range, -99999 to 99999, while bp stays within -10 to 10,
        // so pairs often differ in sign or in magnitude.
        int32_t ap = int32_t(rng() % 199999) - 99999, bp = int32_t(rng() % 21) - 10;
        EXPECT_EQ(sign(std::memcmp(encodeOne({10, 3}, packed(ap)).data(), encodeOne({10, 3}, packed(bp)).data(), 3)),
                  sign((ap > bp) - (ap < bp)))
            << ap << " " << bp;
    }
}

TEST(KeyValueTest, EntryIsRecordNumberThenComponentsInOrder) {
    KeyFixture f({{6, 4}, {18, 10}});
    f.set(0, le32(1).data());
    f.set(1, "Smith     ");
    EXPECT_EQ(componentsLength(f.key()), 14u);
    Bytes entry(18);
    // Four different bytes in the record number make its order visible: it is stored low byte
    // first, while the value 1 after it is stored high byte first.
    buildKeyEntry(f.key(), recordOf(f.key()), entry, 0x01020304);
    EXPECT_EQ(Bytes(entry.begin(), entry.begin() + 8), (Bytes{0x04, 0x03, 0x02, 0x01, 0x80, 0x00, 0x00, 0x01}));
    // Taking the expected name bytes from a one-field key keeps this test about placement only: a
    // component encodes the same alone as behind another one.
    Bytes name = encodeOne({18, 10}, text("Smith     "));
    EXPECT_EQ(Bytes(entry.begin() + 8, entry.end()), name);

    f.key().components[0].descending = 1;  // recorded only: same bytes
    Bytes again(18);
    buildKeyEntry(f.key(), recordOf(f.key()), again, 0x01020304);
    EXPECT_EQ(again, entry);

    // Takes no target buffer: the entry lands in the key's own currentEntry and must match the one
    // built into a caller's buffer.
    buildCurrentEntry(f.key(), 0x01020304);
    EXPECT_EQ(Bytes(f.key().currentEntry, f.key().currentEntry + 18), entry);

    // One byte less than the 4 + 14 needed, so the build must throw.
    Bytes small(17);
    EXPECT_THROW(buildKeyEntry(f.key(), recordOf(f.key()), small, 1), Error);
}

// An entry is null only if the key excludes nulls and all its components are empty: number 0 with
// a blank name qualifies, number 1 with a blank name does not. Text made of zero bytes is not
// blank and keeps its entry.
TEST(KeyValueTest, NullEntriesOnlyForKeysThatLeaveThemOut) {
    struct Case {
        int32_t number;
        const char* name;
        bool excludes;
        bool null;
    };
    const Case cases[] = {
        {0, "    ", true, true},   {1, "    ", true, false}, {0, "a   ", true, false},
        {0, "    ", false, false}, {0, "\0\0\0\0", true, false},
    };
    for (const Case& c : cases) {
        KeyFixture f({{6, 4}, {18, 4}}, c.excludes ? kKeyExcludesNulls : 0);
        f.set(0, le32(c.number).data());
        f.set(1, c.name);
        EXPECT_EQ(isNullEntry(f.key(), f.record()), c.null) << c.number << " '" << c.name << "'";
    }
    // Zero is judged by value, not by bytes: -0.0 has its sign bit set and still counts as null.
    KeyFixture real({{9, 8}}, kKeyExcludesNulls);
    real.set(0, dbl(-0.0).data());
    EXPECT_TRUE(isNullEntry(real.key(), real.record()));
    // Without components there is nothing that could be non-null, so the entry counts as null.
    KeyFixture none({}, kKeyExcludesNulls);
    EXPECT_TRUE(isNullEntry(none.key(), none.record()));
}

TEST(KeyValueTest, BlankEntryHoldsRawBlanks) {
    KeyFixture f({{1, 1}, {2, 2}, {9, 8}, {10, 2}, {18, 3}, {3, 2}});
    // The 18 value bytes are 1 + 2 + 8 + 2 + 3 + 2. The 0xEE filling shows which of them the call
    // leaves alone.
    Bytes entry(4 + 18, 0xEE);
    buildBlankEntry(f.key(), entry, 9);
    Bytes expected = {9, 0, 0, 0};
    // These are unencoded zeros: an encoded short 0 would be 80 00, not 00 00.
    expected.insert(expected.end(), 1 + 2 + 8 + 2, 0);   // numbers and the decimal: zero bytes
    expected.insert(expected.end(), 3, ' ');             // text: spaces
    expected.insert(expected.end(), 2, 0xEE);            // other types: untouched
    EXPECT_EQ(entry, expected);
}

TEST(KeyValueTest, ComponentsThatCannotBeEncodedAreRefused) {
    struct Case {
        FieldDecl field;
        // 0 accepts the component, 75 refuses it. Sizes matter as well as types: a type 6 field of
        // 2 bytes is refused, and so is text of length 0.
        int32_t answer;
    };
    const Case cases[] = {
        {{1, 1}, 0},  {{2, 2}, 0},  {{6, 4}, 0},  {{9, 8}, 0},   {{10, 7}, 0}, {{18, 245}, 0}, {{22, 12}, 0},
        {{3, 4}, 75}, {{8, 4}, 75}, {{24, 8}, 75}, {{6, 2}, 75}, {{9, 4}, 75}, {{18, 0}, 75},  {{10, 0}, 75},
    };
    for (const Case& c : cases) {
        KeyFixture f({c.field});
        EXPECT_EQ(validateKeyComponents(f.key()), c.answer) << int(c.field.type) << "/" << c.field.size;
    }
    KeyFixture outside({{6, 4}});
    outside.field(0).fieldOffset = 2;  // runs past the 4-byte record
    EXPECT_EQ(validateKeyComponents(outside.key()), 75);
    KeyFixture missing({{6, 4}});
    missing.key().components[0].field = nullptr;
    EXPECT_EQ(validateKeyComponents(missing.key()), 75);
    // A key without components passes, as there is nothing to refuse.
    KeyFixture none({});
    EXPECT_EQ(validateKeyComponents(none.key()), 0);

    KeyFixture refused({{3, 4}});
    // Large enough for 4 + 4 bytes, so the throw below comes from the field type and not from lack
    // of room.
    Bytes entry(8);
    EXPECT_THROW(buildKeyEntry(refused.key(), recordOf(refused.key()), entry, 1), Error);
}

TEST(KeyValueTest, EntryComparisonsUseValueThenRecordNumber) {
    // Records 255 and 256 are chosen because their stored bytes sort the wrong way round: FF 00 is
    // above 00 01 bytewise. The order holds only if the record number is compared as a number.
    const Bytes a = {0xFF, 0x00, 0x00, 0x00, 'k'};  // record 255
    const Bytes b = {0x00, 0x01, 0x00, 0x00, 'k'};  // record 256
    const Bytes c = {0x01, 0x00, 0x00, 0x00, 'm'};  // record 1
    // The last argument is the length of the value alone; the four record bytes in front are
    // skipped, so two records with the same value compare equal.
    EXPECT_EQ(compareEntryKeys(a.data(), b.data(), 1), 0);
    EXPECT_LT(compareEntries(a.data(), b.data(), 1), 0);
    EXPECT_GT(compareEntries(b.data(), a.data(), 1), 0);
    // The value outranks the record number: 'k' comes before 'm' although 256 is greater than 1.
    EXPECT_LT(compareEntries(b.data(), c.data(), 1), 0);
    EXPECT_EQ(compareEntries(c.data(), c.data(), 1), 0);
}

}  // namespace
}  // namespace vdl::keys
