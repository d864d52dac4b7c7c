// Text conversion between code page 437 (OEM) and code page 1252 (ANSI).
//
// Bytes 0x00 to 0x7F are the same in both. Above them a byte converts to
// the byte of the other page that stands for the same character. A
// character with no counterpart on the other page (box drawing and Greek
// letters of 437; the euro sign, typographic quotes and most accented
// capitals of 1252, for instance) becomes '?' in both directions, the
// replacement our callers' system uses by default. So every byte that has a
// counterpart survives a round trip, and the others come back as '?'.
#include <array>

#include "platform/platform.h"

namespace vdl::platform {

namespace {

// Characters (Unicode code points) of bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kOem = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// 0x80 to 0x9F of 1252; 0 marks the five bytes the page leaves undefined.
// From 0xA0 on the page holds the characters of the same code point.
constexpr std::array<char16_t, 32> kAnsiLow = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000,  // 88
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178,  // 98
};

constexpr char16_t ansiChar(int index) {
    return index < 32 ? kAnsiLow[static_cast<size_t>(index)] : static_cast<char16_t>(0x80 + index);
}

constexpr unsigned char kSubstitute = '?';

struct Tables {
    std::array<unsigned char, 256> oemToAnsi{};
    std::array<unsigned char, 256> ansiToOem{};
};

constexpr Tables buildTables() {
    Tables t;
    for (int b = 0; b < 0x80; ++b) {
        t.oemToAnsi[static_cast<size_t>(b)] = static_cast<unsigned char>(b);
        t.ansiToOem[static_cast<size_t>(b)] = static_cast<unsigned char>(b);
    }
    for (int i = 0; i < 128; ++i) {
        t.oemToAnsi[static_cast<size_t>(0x80 + i)] = kSubstitute;
        t.ansiToOem[static_cast<size_t>(0x80 + i)] = kSubstitute;
    }
    for (int o = 0; o < 128; ++o) {
        for (int a = 0; a < 128; ++a) {
            const char16_t c = ansiChar(a);
            if (c != 0 && c == kOem[static_cast<size_t>(o)]) {
                t.oemToAnsi[static_cast<size_t>(0x80 + o)] = static_cast<unsigned char>(0x80 + a);
                t.ansiToOem[static_cast<size_t>(0x80 + a)] = static_cast<unsigned char>(0x80 + o);
            }
        }
    }
    return t;
}

constexpr Tables kTables = buildTables();

static_assert(kTables.oemToAnsi[0x81] == 0xFC, "u with diaeresis");
static_assert(kTables.ansiToOem[0x83] == 0x9F, "f with hook");
static_assert(kTables.oemToAnsi[0xC4] == kSubstitute, "box drawing has no counterpart");

void convert(char* text, size_t length, const std::array<unsigned char, 256>& table) {
    if (text == nullptr) return;
    for (size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>(table[static_cast<unsigned char>(text[i])]);
    }
}

}  // namespace

void oemToAnsi(char* text, size_t length) { convert(text, length, kTables.oemToAnsi); }

void ansiToOem(char* text, size_t length) { convert(text, length, kTables.ansiToOem); }

char16_t oemCodePoint(unsigned char b) { return b < 0x80 ? char16_t{b} : kOem[b - 0x80u]; }

char16_t ansiCodePoint(unsigned char b) { return b < 0x80 ? char16_t{b} : ansiChar(b - 0x80); }

}  // namespace vdl::platform
