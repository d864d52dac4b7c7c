// The runtime's profile: an INI-style text file of "[SECTION]" headers and
// "key=value" lines, read on every request (so a changed file is seen at
// once). Section and key names match without regard to case; blanks around
// names and values are dropped; lines starting with ";" or "#" are comments.
// The file is the one named by Vdl$SetProfilePath, or else
// "<executable name without extension>.ini" beside the executable.
#include <cctype>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "runtime_internal.h"
#include "vdl/runtime.h"

namespace {

std::mutex g_mutex;
std::string g_path;
bool g_pathSet = false;

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool sameName(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string defaultPath() {
    std::string exe = vdl::platform::executablePath();
    if (exe.empty()) return {};
    const size_t sep = exe.find_last_of('/');
    const size_t dot = exe.find_last_of('.');
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) exe.erase(dot);
    return exe + ".ini";
}

}  // namespace

namespace vdl::runtime {

std::string profilePath() {
    std::lock_guard<std::mutex> g(g_mutex);
    return g_pathSet ? g_path : defaultPath();
}

bool readProfile(const char* section, const char* key, std::string* value) {
    if (section == nullptr || key == nullptr) return false;
    std::ifstream in(profilePath());
    if (!in) return false;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        const std::string t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t.front() == '[') {
            const size_t close = t.find(']');
            inSection = close != std::string::npos && sameName(trim(t.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection) continue;
        const size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        if (sameName(trim(t.substr(0, eq)), key)) {
            *value = trim(t.substr(eq + 1));
            return true;
        }
    }
    return false;
}

}  // namespace vdl::runtime

extern "C" {

VDL_RT_API void Vdl$SetProfilePath(const char* path) {
    std::lock_guard<std::mutex> g(g_mutex);
    g_pathSet = path != nullptr && *path != '\0';
    g_path = g_pathSet ? path : "";
}

VDL_RT_API uint32_t _DrvGetProfileString(const char* section, const char* key, const char* defaultValue, char* out,
                                         uint32_t outSize) {
    std::string value;
    if (!vdl::runtime::readProfile(section, key, &value)) value = defaultValue != nullptr ? defaultValue : "";
    if (out == nullptr || outSize == 0) return 0;
    size_t n = value.size();
    if (n > outSize - 1) n = outSize - 1;
    value.copy(out, n);
    out[n] = '\0';
    return static_cast<uint32_t>(n);
}

}  // extern "C"
