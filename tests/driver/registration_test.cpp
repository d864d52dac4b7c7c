// The registration record as the host reads it, and the library's exports.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "vdl/abi.h"

namespace {

// Loads the driver library and checks what can be reached in it by symbol name: the two exports
// and the contents of the registration record. Each test holds its own Library, and the record
// pointer leads into that loaded image, so it may be used only while the Library lives. Text and
// number fields are read through textAt and u32At at fixed byte offsets, so a shifted struct
// layout shows up as a failure.
struct Library {
    // Must stay above handle: members are initialised in declaration order, and the initialiser of
    // handle passes this string's address to the loader.
    std::string error;
    void* handle = vdl::platform::loadLibrary(VDL_DRIVER_PATH, &error);
    ~Library() {
        if (handle) vdl::platform::unloadLibrary(handle);
    }
};

void* dlsym(void* library, const char* name) { return vdl::platform::librarySymbol(library, name); }

const uint8_t* bytesOf(const V21DrvReg* reg) { return reinterpret_cast<const uint8_t*>(reg); }

std::string textAt(const V21DrvReg* reg, size_t offset, size_t width) {
    const char* p = reinterpret_cast<const char*>(bytesOf(reg) + offset);
    // This zero keeps the string built below inside the field: a field of width 21 needs it at
    // index 20.
    EXPECT_EQ(p[width - 1], '\0') << "field at " << offset << " is not terminated";
    return std::string(p);
}

uint32_t u32At(const V21DrvReg* reg, size_t offset) {
    const uint8_t* p = bytesOf(reg) + offset;
    // Lowest byte first: 9F E7 BC 00 gives 0x00BCE79F. The top byte is widened before the shift
    // because 0x80 or more would reach the sign bit of int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

TEST(Registration, ExportsOnlyEntryAndRecord) {
    Library lib;
    ASSERT_NE(+(lib.handle), nullptr) << lib.error;
    EXPECT_NE(dlsym(lib.handle, "VANDREL"), nullptr);
    EXPECT_NE(dlsym(lib.handle, "V21$DrvReg"), nullptr);
    // Inner functions stay hidden.
    EXPECT_EQ(dlsym(lib.handle, "_ZN3vdl6driver5entryEjP10fileObjectPm"), nullptr);
    // The same function with its last parameter mangled as unsigned int* instead of unsigned
    // long*, so the check holds whichever type a build uses.
    EXPECT_EQ(dlsym(lib.handle, "_ZN3vdl6driver5entryEjP10fileObjectPj"), nullptr);
}

TEST(Registration, RecordBytes) {
    Library lib;
    ASSERT_NE(+(lib.handle), nullptr) << lib.error;
    auto* reg = static_cast<const V21DrvReg*>(dlsym(lib.handle, "V21$DrvReg"));
    ASSERT_NE(reg, nullptr);
    const size_t ptr = sizeof(void*);
    // Offsets of the host's layout; behind each address field a 64-bit
    // build is 4 bytes further on.
    const size_t wide = ptr - 4;
    // Three address fields grow from 4 to 8 bytes, so 191 bytes become 203 in a 64-bit build.
    EXPECT_EQ(sizeof(V21DrvReg), 191 + 3 * wide);
    EXPECT_EQ(textAt(reg, 0, 21), "Vandrel");
    EXPECT_EQ(textAt(reg, 21, 13), "V60VDLX.DLL");
    EXPECT_FALSE(textAt(reg, 34, 41).empty());
    EXPECT_EQ(textAt(reg, 75, 31), "Vandrel 2.1");
    // The address sits at offset 106, which is unaligned; the unary plus hands gtest a copy
    // instead of a reference to it.
    EXPECT_EQ(+(reg->entry), dlsym(lib.handle, "VANDREL"));
    EXPECT_EQ(u32At(reg, 110 + wide), 0x00BCE79Fu);
    const uint8_t caps[28] = {0x00, 0xFF, 0x00, 0xFE, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xFE, 0x00, 0x00,
                              0x00, 0xFF, 0xFF, 0x00, 0x00, 0x04, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
    EXPECT_EQ(std::memcmp(bytesOf(reg) + 114 + wide, caps, sizeof caps), 0);
    EXPECT_EQ(u32At(reg, 142 + wide), sizeof(Drv_FLD));
    EXPECT_EQ(u32At(reg, 146 + wide), sizeof(Drv_KCB));
    EXPECT_EQ(u32At(reg, 150 + wide), sizeof(Drv_MCB));
    EXPECT_EQ(u32At(reg, 154 + wide), sizeof(Drv_FCB));
    for (size_t i = 158 + wide; i < 170 + wide; ++i) EXPECT_EQ(bytesOf(reg)[i], 0) << "byte " << i;
    EXPECT_EQ(textAt(reg, 174 + 2 * wide, 13), "V60VDLSX.DLL");
    // The absolute sizes are pinned for 32-bit builds only, since pointers inside the blocks
    // change them.
    if (ptr == 4) {
        EXPECT_EQ(sizeof(Drv_FLD), 50u);
        EXPECT_EQ(sizeof(Drv_KCB), 814u);
        EXPECT_EQ(sizeof(Drv_MCB), 44u);
        EXPECT_EQ(sizeof(Drv_FCB), 856u);
    }
}

TEST(Registration, SupportedOperationsAndTypes) {
    Library lib;
    ASSERT_NE(+(lib.handle), nullptr);
    auto* reg = static_cast<const V21DrvReg*>(dlsym(lib.handle, "V21$DrvReg"));
    ASSERT_NE(reg, nullptr);
    const std::vector<uint8_t> ops = {
        0x01, 0x04, 0x02, 0x05, 0x03, 0x06, 0x34, 0x0E, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x39, 0x0D, 0x1D,
        0x0F, 0x10, 0x11, 0x48, 0x56, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x41, 0x19, 0x1A, 0x1B, 0x1C,
        0x3D, 0x3E, 0x1F, 0x1E, 0x36, 0x20, 0x21, 0x42, 0x43, 0x24, 0x25, 0x26, 0x3F, 0x40, 0x28, 0x3C, 0x29,
        0x2A, 0x2B, 0x2C, 0x2F, 0x2D, 0x2E, 0x47, 0x55, 0x30, 0x31, 0x38, 0x32, 0x3A, 0x62, 0x63, 0x66};
    const std::vector<uint8_t> types = {1, 2, 6, 9, 10, 18, 21, 22, 24};
    const uint8_t* list = reg->operationList;
    // Both counts are asserted before the bytes behind them are read: 67 operations fill 1 to 67,
    // the type count is at 68, and nine types fill 69 to 77.
    ASSERT_EQ(list[0], 67);
    EXPECT_EQ(std::vector<uint8_t>(list + 1, list + 68), ops);
    ASSERT_EQ(list[68], 9);
    EXPECT_EQ(std::vector<uint8_t>(list + 69, list + 78), types);
}

}  // namespace
