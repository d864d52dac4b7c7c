/*
 * Fills the registration record that describes this driver: its names, entry address, capability
 * data, block sizes, operation list and interface factory. The tables are constants here, and the
 * record points at the operation list instead of copying it, so the list must outlive the record.
 */
#include "driver/registration.h"

#include <cstring>

#include "driver/remote_interface.h"

namespace vdl::driver {

const uint8_t kCapabilityBytes[28] = {0x00, 0xFF, 0x00, 0xFE, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
                                      0x00, 0xFE, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x04,
                                      0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};

// Two lists, each led by its count: 67 codes follow the first byte, and the second count, 9,
// stands at index 68. A changed list needs its count and the array size changed with it.
const uint8_t kSupportedOperations[1 + 67 + 1 + 9] = {
    67,
    0x01, 0x04, 0x02, 0x05, 0x03, 0x06, 0x34, 0x0E, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x39, 0x0D, 0x1D,
    0x0F, 0x10, 0x11, 0x48, 0x56, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x41, 0x19, 0x1A, 0x1B, 0x1C,
    0x3D, 0x3E, 0x1F, 0x1E, 0x36, 0x20, 0x21, 0x42, 0x43, 0x24, 0x25, 0x26, 0x3F, 0x40, 0x28, 0x3C, 0x29,
    0x2A, 0x2B, 0x2C, 0x2F, 0x2D, 0x2E, 0x47, 0x55, 0x30, 0x31, 0x38, 0x32, 0x3A, 0x62, 0x63, 0x66,
    9,
    1, 2, 6, 9, 10, 18, 21, 22, 24,
};

namespace {
template <size_t N, size_t M>
void copyText(char (&field)[N], const char (&text)[M]) {
    // M counts the terminating zero, so a field of 8 takes at most 7 characters and stays
    // terminated.
    static_assert(M <= N, "text does not fit its field");
    std::memset(field, 0, N);
    std::memcpy(field, text, M);
}
}  // namespace

void fillRegistration(V21DrvReg& reg, void* entry) {
    std::memset(&reg, 0, sizeof reg);
    copyText(reg.driverName, kDriverName);
    copyText(reg.libraryName, kLibraryName);
    copyText(reg.notice, kNotice);
    copyText(reg.formatName, kFormatName);
    reg.entry = entry;
    reg.capabilities = kCapabilityWord;
    // The length comes from the field, which must not exceed the table's 28 bytes.
    std::memcpy(reg.capabilityBytes, kCapabilityBytes, sizeof reg.capabilityBytes);
    reg.fldSize = sizeof(Drv_FLD);
    reg.kcbSize = sizeof(Drv_KCB);
    reg.mcbSize = sizeof(Drv_MCB);
    reg.fcbSize = sizeof(Drv_FCB);
    reg.operationList = kSupportedOperations;
    copyText(reg.companionLibrary, kCompanionLibrary);
    reg.interfaceFactory = reinterpret_cast<void*>(&makeInterface);
}

}  // namespace vdl::driver
