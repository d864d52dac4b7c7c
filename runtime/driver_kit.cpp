// Small services of the runtime's driver kit: heap C strings from the
// runtime's texts, upper-casing, type names, and the activation notices the
// driver sends when it opens, closes or releases a file.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "runtime_internal.h"
#include "vdl/runtime.h"

extern "C" {

VDL_RT_API char* _drv_MakeCSTRING(const char* address, int32_t length) {
    if (address == nullptr) return nullptr;
    size_t n = 0;
    const char* text = address;
    if (length == VDL_TEXT_CSTRING) {
        n = std::strlen(address);
    } else if (length == VDL_TEXT_COUNTED) {
        n = static_cast<uint8_t>(address[0]);
        text = address + 1;
    } else if (length > 0) {
        n = static_cast<size_t>(length);
    }
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (out == nullptr) return nullptr;
    if (n > 0) std::memcpy(out, text, n);
    out[n] = '\0';
    return out;
}

VDL_RT_API void _drv_Strup(char* text) {
    if (text == nullptr) return;
    for (; *text != '\0'; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

VDL_RT_API const char* _drv_GetTypeName(uint32_t typeCode) {
    switch (typeCode) {
    case 1: return "BYTE";
    case 2: return "SHORT";
    case 6: return "LONG";
    case 9: return "REAL";
    case 10: return "DECIMAL";
    case 18: return "STRING";
    case 21: return "CSTRING";
    case 22: return "GROUP";
    case 24: return "PSTRING";
    default: return "UNKNOWN";
    }
}

VDL_RT_API void Vdl$activate_drv(fileObject* file, uint32_t mode, int32_t, int32_t, int32_t, int32_t, int32_t) {
    vdl::runtime::noteActivation(file, mode);
}

VDL_RT_API void Vdl$deactivate_drv(fileObject* file) { vdl::runtime::noteDeactivation(file); }

}  // extern "C"
