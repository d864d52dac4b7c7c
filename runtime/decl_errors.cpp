// Declaration-mismatch recorders: the driver reports a declaration that does
// not fit the format through one of these; the runtime keeps the last report
// (for the program's error text) and answers the error to pass on.
#include <cstring>
#include <mutex>

#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace {

// Held by both record and Vdl$LastDeclError for the whole structure, so a reader never gets fields
// of two reports mixed.
std::mutex g_mutex;
VdlDeclError g_last{};

// Needs size of at least 1: with 0, size - 1 would wrap around. A null text is stored as an empty
// one.
void copyText(char* out, size_t size, const char* text) {
    if (text == nullptr) {
        out[0] = '\0';
        return;
    }
    size_t n = std::strlen(text);
    // For a size of 8, a text of 8 or more characters is cut to 7, which leaves out[7] for the
    // terminator.
    if (n >= size) n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// Sets every field on each call, so nothing of an earlier report shows through. Only the block's
// address is kept, and the answer is the same code whatever the reason.
int32_t record(int32_t kind, const void* block, int32_t component, int32_t reason, const char* attribute,
               const char* extra) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_last.kind = kind;
    g_last.block = block;
    g_last.component = component;
    g_last.reason = reason;
    copyText(g_last.attribute, sizeof g_last.attribute, attribute);
    copyText(g_last.extra, sizeof g_last.extra, extra);
    return vdl::VDL_E_REACTIVATE;
}

}  // namespace

extern "C" {

VDL_RT_API int32_t _DFSetFileerror(Drv_FCB* file, int32_t reason, const char* attribute, const char* extra) {
    return record(1, file, 0, reason, attribute, extra);
}

VDL_RT_API int32_t _DFSetFielderror(Drv_FLD* field, int32_t reason, const char* attribute, const char* extra) {
    return record(2, field, 0, reason, attribute, extra);
}

VDL_RT_API int32_t _DFSetKeyerror(Drv_KCB* key, int32_t reason, const char* attribute, const char* extra) {
    return record(3, key, 0, reason, attribute, extra);
}

VDL_RT_API int32_t _DFSetMemoerror(Drv_MCB* memo, int32_t reason, const char* attribute, const char* extra) {
    return record(4, memo, 0, reason, attribute, extra);
}

// Kind 5 stores a key block just as kind 3 does, so only the kind tells the two apart.
VDL_RT_API int32_t _DFSetComponentError(Drv_KCB* key, int32_t component, int32_t reason, const char* attribute,
                                        const char* extra) {
    return record(5, key, component, reason, attribute, extra);
}

// Reading does not clear the report; before the first one, the copy is all zeros.
VDL_RT_API void Vdl$LastDeclError(VdlDeclError* out) {
    if (out == nullptr) return;
    std::lock_guard<std::mutex> g(g_mutex);
    *out = g_last;
}

}  // extern "C"
