/*
 * Builds a key file's name by turning the key number into an extension with two base-36 digits and
 * passing it with the data file's name to the runtime's name completion.
 */
#include "keys/key_file_name.h"

#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::keys {

namespace {

char base36Digit(uint32_t value) {
    return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}

}  // namespace

std::array<char, 5> keyFileExtension(uint32_t keyNumber, bool index) {
    // Starting from zeros gives both the empty answer and the closing NUL. Index 100 is 2 times 36
    // plus 28, which gives .I2S.
    std::array<char, 5> extension{};
    if (keyNumber > kMaxKeyFileNumber) return extension;
    extension[0] = '.';
    extension[1] = index ? 'I' : 'K';
    extension[2] = base36Digit(keyNumber / 36);
    extension[3] = base36Digit(keyNumber % 36);
    return extension;
}

int32_t makeKeyFileName(const char* dataFileName, uint32_t keyNumber, bool index, char* out, uint32_t outSize) {
    if (out == nullptr || outSize == 0) return VDL_E_NO_NAME;
    // Cleared first so that the early failures below leave an empty text.
    out[0] = '\0';
    if (dataFileName == nullptr || dataFileName[0] == '\0') return VDL_E_NO_NAME;
    std::array<char, 5> extension = keyFileExtension(keyNumber, index);
    if (extension[0] == '\0') return VDL_E_NO_NAME;
    return _drv_ChkName(dataFileName, extension.data(), 1, out, outSize);
}

int32_t makeKeyFileName(const Drv_KCB& key, char* out, uint32_t outSize) {
    const char* dataFileName = key.owner != nullptr ? key.owner->fileName : nullptr;
    return makeKeyFileName(dataFileName, key.keyNumber, (key.keyAttributes & VDL_KA_INDEX) != 0, out, outSize);
}

}  // namespace vdl::keys
