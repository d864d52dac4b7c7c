// Splitting a driver option string into single options.
//
// Options are separated by blanks, commas, semicolons or a slash (so both
// "IGNORESTATUS=ON;MAINTAINHEADERTIME=ON" and "/IGNORESTATUS=ON /RECOVER=5"
// work). An option is a word, optionally followed by "=" and a value; blanks
// around the "=" are dropped, so "RECOVER = 5" gives "RECOVER=5". A value in
// double quotes may hold separators; a doubled quote inside stands for one.
#include <string>

#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isSeparator(char c) { return isBlank(c) || c == ',' || c == ';' || c == '/'; }

}  // namespace

extern "C" {

VDL_RT_API int32_t _drv_NextDrvStr(const char** cursor, char* out, uint32_t outSize) {
    if (out != nullptr && outSize > 0) out[0] = '\0';
    if (cursor == nullptr || *cursor == nullptr) return 0;
    const char* p = *cursor;
    while (*p != '\0' && isSeparator(*p)) ++p;
    std::string option;
    while (*p != '\0' && !isSeparator(*p) && *p != '=') option += *p++;
    const char* look = p;
    while (*look != '\0' && isBlank(*look)) ++look;
    if (!option.empty() && *look == '=') {
        option += '=';
        p = look + 1;
        while (*p != '\0' && isBlank(*p)) ++p;
        if (*p == '"') {
            ++p;
            while (*p != '\0') {
                if (*p == '"') {
                    if (p[1] == '"') {
                        option += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                option += *p++;
            }
        } else {
            while (*p != '\0' && !isSeparator(*p)) option += *p++;
        }
    }
    *cursor = p;
    if (out == nullptr || outSize == 0) return option.empty() ? 0 : vdl::VDL_E_NO_NAME;
    if (option.size() >= outSize) {
        // Too long for the caller's buffer: give nothing rather than a cut
        // option that would mean something else.
        out[0] = '\0';
        return vdl::VDL_E_NO_NAME;
    }
    option.copy(out, option.size());
    out[option.size()] = '\0';
    return 0;
}

VDL_RT_API int32_t _drv_hasEqualSign(const char** cursor) {
    if (cursor == nullptr || *cursor == nullptr) return 0;
    const char* p = *cursor;
    while (*p != '\0' && isBlank(*p)) ++p;
    if (*p != '=') {
        *cursor = p;
        return 0;
    }
    ++p;
    while (*p != '\0' && isBlank(*p)) ++p;
    *cursor = p;
    return 1;
}

}  // extern "C"
