/*
 * Works out paths as text: the journal's from the profile setting or the executable, and a sibling
 * name with another extension, which before_image.cpp uses for its logs.
 */
#include "journal/journal_name.h"

#include "journal/journal_format.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::journal {

namespace {

constexpr uint32_t kSettingBuffer = 78;

size_t lastSeparator(const std::string& name) { return name.find_last_of("/\\"); }

// The last component of `path` without its extension.
std::string baseName(const std::string& path) {
    const size_t sep = lastSeparator(path);
    std::string base = sep == std::string::npos ? path : path.substr(sep + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base.erase(dot);
    return base;
}

}  // namespace

std::string withExtension(const std::string& name, const std::string& extension) {
    const size_t sep = lastSeparator(name);
    const size_t dot = name.find_last_of('.');
    std::string out = name;
    // A dot counts only after the last separator, so "/a.b/run" becomes "/a.b/run.LOG" and its
    // directory stays whole.
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) out.erase(dot);
    return out + extension;
}

int32_t formJournalName(std::string* name) {
    char setting[kSettingBuffer] = {};
    _DrvGetProfileString("VWV21", "VDLTMP", "", setting, kSettingBuffer);
    const std::string executable = platform::executablePath();
    // Needed even when a directory is set, because the journal's base name comes from the
    // executable.
    if (executable.empty()) return VDL_E_JOURNAL;
    std::string path;
    if (setting[0] != '\0') {
        path = setting;
        if (path.back() != '/' && path.back() != '\\') path += '/';
        path += baseName(executable);
    } else {
        path = executable;
    }
    const std::string full = platform::fullPath(withExtension(path, ".TR$"));
    // Checked on the full path, the form the start entries store: 78 characters pass, 79 fail, and
    // *name stays untouched.
    if (!fitsNameField(full)) return VDL_E_JOURNAL;
    *name = full;
    return 0;
}

}  // namespace vdl::journal
