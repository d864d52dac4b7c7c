// Window services: windows read from our definition format, run from an
// event script, with a record of what they showed.
#include "vdl/windows.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "vdl/codes.h"
#include "window_model.h"
#include "window_terminal.h"

namespace {

using vdl::runtime::Control;

// One step of an event script. For "file" the number stays 0 and the text is the path.
struct ScriptItem {
    std::string verb;
    int32_t number = 0;
    std::string text;
};

// State shared by all windows of the process, guarded by the mutex. The mutex is not recursive, so
// record, hasScript and onTerminal, which lock it themselves, must not be called with it held.
struct WindowState {
    std::mutex mutex;
    // Set once the source of the script is settled, even if there turned out to be none, so the
    // environment is consulted at most once.
    bool scriptSet = false;
    bool scripted = false;  // a script was given: windows can be shown
    bool terminalWanted = false;
    std::deque<ScriptItem> script;
    // Lines of the record, kept until takeShown collects them.
    std::vector<std::string> shown;
};

WindowState& state() {
    static WindowState s;
    return s;
}

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    // The end also loses a "\r", so lines ending in CRLF read like the others.
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Splits at semicolons, so a text cannot contain one. "type 3 Smith; click 1" gives {type, 3,
// "Smith"} and {click, 1, ""}; blank pieces are dropped.
std::deque<ScriptItem> parseScript(const std::string& text) {
    std::deque<ScriptItem> out;
    std::stringstream all(text);
    std::string item;
    while (std::getline(all, item, ';')) {
        std::istringstream in(trim(item));
        ScriptItem s;
        if (!(in >> s.verb)) continue;
        // A path may begin with digits, so no number is read off a "file" item.
        if (s.verb != "file") in >> s.number;
        std::getline(in, s.text);
        s.text = trim(s.text);
        out.push_back(s);
    }
    return out;
}

// The script from the environment when none was set by the program.
void loadScript(WindowState& s) {
    // The caller holds the mutex. A script set by the program wins, since setScript sets this flag
    // too. A variable that is present but empty still counts as a script, one with no events.
    if (s.scriptSet) return;
    s.scriptSet = true;
    if (const char* env = std::getenv("VDL_WINDOW_SCRIPT")) {
        s.script = parseScript(env);
        s.scripted = true;
    }
}

namespace terminal = vdl::runtime::terminal;

bool onTerminal() {
    WindowState& s = state();
    {
        std::lock_guard<std::mutex> g(s.mutex);
        if (!s.terminalWanted) return false;
    }
    return terminal::available();
}

// Stays true after the last item is used up, so a scripted run does not switch to the terminal
// halfway.
bool hasScript() {
    WindowState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    loadScript(s);
    return s.scripted;
}

void record(std::string text) {
    WindowState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    s.shown.push_back(std::move(text));
}

// Cuts the text to fit and ends it with a NUL: "window" into 5 bytes gives "wind". A null or
// zero-sized buffer is left alone.
void copyOut(const std::string& text, char* out, uint32_t size) {
    if (!out || size == 0) return;
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

extern "C" {

// Reads the block of the named window, up to the next "window" line or the end of the text.
// Returns null when the name is not found; otherwise the caller owns the window and gives it back
// with Vdl$freewindow.
VDL_RT_API VdlWindow* Vdl$pwopen(const char* definition, const char* name) {
    if (!definition || !name) return nullptr;
    std::istringstream in(definition);
    std::string line;
    VdlWindow* w = nullptr;
    bool inside = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string item;
        if (!(words >> item)) continue;
        std::string rest;
        if (item == "window") {
            std::string n;
            words >> n;
            if (inside) break;
            inside = n == name;
            if (inside) {
                w = new VdlWindow;
                w->name = n;
            }
            continue;
        }
        if (!inside) continue;
        if (item == "control") {
            Control c;
            // "control 3 entry 20 30 &Name" gives number 3, kind "entry", y 20, limit 30 and text
            // "&Name".
            words >> c.number >> c.kind >> c.y >> c.limit;
            std::getline(words, rest);
            c.text = trim(rest);
            w->controls.push_back(c);
            continue;
        }
        if (item == "explain") {
            int32_t n = 0;
            words >> n;
            std::getline(words, rest);
            // Just the one separating blank goes, so further indentation of the explanation is
            // kept.
            if (rest.size() > 0 && rest[0] == ' ') rest.erase(0, 1);
            // The control must already have been read; an explanation for an unknown number is
            // dropped. Further lines are joined with "\r\n", where the terminal splits them again.
            if (Control* c = w->control(n)) c->explanation += (c->explanation.empty() ? "" : "\r\n") + rest;
            continue;
        }
        std::getline(words, rest);
        rest = trim(rest);
        if (item == "title") w->title = rest;
        else if (item == "font") w->font = rest;
        else if (item == "help") w->help = rest;
        else if (item == "height") w->height = std::atoi(rest.c_str());
    }
    return w;
}

VDL_RT_API int32_t Vdl$OPENwindow(VdlWindow* w) {
    if (!w) return vdl::VDL_E_NO_FILE;
    // A script takes precedence over the terminal, even when one is wanted and available.
    if (!hasScript()) {
        // Without a script a person answers, on the terminal when there is one.
        if (!onTerminal() || !terminal::begin()) return vdl::VDL_E_NOT_SERVED;
        // Set only after begin() succeeded, so that Vdl$freewindow calls end() exactly when there
        // is a screen to give back. It does so once per window, so a window should be opened once.
        w->terminal = true;
    }
    record("window " + w->title);
    // Records the controls as they stand now, with shortcut marks kept, for example "control 3
    // &Name=Smith". Hiding, binding and filling in must come before this to appear in the record.
    for (const Control& c : w->controls) {
        if (c.hidden) continue;
        std::string text = "control " + std::to_string(c.number) + " " + c.text;
        if (c.kind == "check") text += (c.bound && *c.bound == 1) ? " [x]" : " [ ]";
        if (c.kind == "entry") text += "=" + c.value;
        record(text);
    }
    return 0;
}

// Returns 1 with an event, or 0 when the script has no more for this window. "type" items and
// clicks on hidden or unknown controls are used up without an event, and the loop takes the next
// item.
VDL_RT_API int32_t Vdl$ACCEPT(VdlWindow* w, VdlWindowEvent* event) {
    if (!w || !event) return 0;
    if (w->terminal) return terminal::nextEvent(*w, event);
    WindowState& s = state();
    for (;;) {
        ScriptItem item;
        {
            std::lock_guard<std::mutex> g(s.mutex);
            loadScript(s);
            if (s.script.empty()) return 0;
            item = s.script.front();
            if (item.verb == "file") return 0;  // meant for a dialog, not for this window
            s.script.pop_front();
        }
        if (item.verb == "type") {
            // Replaces the whole value rather than adding to it, and cuts it to the control's
            // limit: "Smithson" with limit 5 leaves "Smith".
            if (Control* c = w->control(item.number)) c->value = c->limit ? item.text.substr(0, c->limit) : item.text;
            continue;
        }
        if (item.verb == "key") {
            *event = {VDL_EVENT_KEY, 0, item.number};
            return 1;
        }
        if (item.verb == "click") {
            Control* c = w->control(item.number);
            if (!c || c->hidden) continue;
            // Only 1 counts as ticked; a bound byte with any other value becomes 1. The byte
            // changes before the event is reported, so the program already sees the new state.
            if (c->kind == "check" && c->bound) *c->bound = *c->bound == 1 ? 0 : 1;
            *event = {VDL_EVENT_ACCEPTED, item.number, 0};
            return 1;
        }
    }
}

VDL_RT_API void Vdl$freewindow(VdlWindow* w) {
    if (w && w->terminal) terminal::end();
    delete w;
}

VDL_RT_API void Vdl$SetWindowTitle(VdlWindow* w, const char* title) {
    if (w && title) w->title = title;
}

// Changes the stored height; the terminal drawing does not use it.
VDL_RT_API void Vdl$ShrinkWindow(VdlWindow* w, int32_t units) {
    if (w) w->height -= units;
}

VDL_RT_API void Vdl$HideControl(VdlWindow* w, int32_t control) {
    if (Control* c = w ? w->control(control) : nullptr) c->hidden = true;
}

// On the terminal this can merge or reorder rows: a control at y 30 moved by 20 joins those at y
// 10.
VDL_RT_API void Vdl$MoveControlUp(VdlWindow* w, int32_t control, int32_t units) {
    if (Control* c = w ? w->control(control) : nullptr) c->y -= units;
}

VDL_RT_API void Vdl$SetFocus(VdlWindow* w, int32_t control) {
    if (w) w->focus = control;
}

// Sets the value, not the label, and does not apply the control's limit.
VDL_RT_API void Vdl$SetControlText(VdlWindow* w, int32_t control, const char* text) {
    if (Control* c = w ? w->control(control) : nullptr) c->value = text ? text : "";
}

VDL_RT_API void Vdl$GetControlText(VdlWindow* w, int32_t control, char* out, uint32_t size) {
    Control* c = w ? w->control(control) : nullptr;
    copyOut(c ? c->value : std::string(), out, size);
}

// Keeps the pointer, not a copy: the byte must live as long as the window uses it. Opening and
// drawing read it, ticking writes it, and null removes the binding.
VDL_RT_API void Vdl$BindCheck(VdlWindow* w, int32_t control, uint8_t* value) {
    if (Control* c = w ? w->control(control) : nullptr) c->bound = value;
}

// The message is recorded in either mode. Under a script it returns at once and uses up no item.
VDL_RT_API int32_t Vdl$MessageBox(const char* text, const char*, int32_t) {
    record(std::string("message ") + (text ? text : ""));
    if (!hasScript() && onTerminal()) terminal::messageBox(text ? text : "");
    return 1;
}

VDL_RT_API void Vdl$HELP(const char* topic) { record(std::string("help ") + (topic ? topic : "")); }

// Returns 1 with the path in name, or 0 with name untouched. Under a script the answer must be the
// next item; if it is anything but "file" it stays queued for Vdl$ACCEPT.
VDL_RT_API int32_t Vdl$FILEDIALOG(const char* title, char* name, uint32_t size, const char* filter, int32_t) {
    record(std::string("file dialog ") + (title ? title : ""));
    if (!hasScript()) {
        std::string chosen;
        if (!onTerminal() || !terminal::fileDialog(title ? title : "", filter ? filter : "", &chosen)) return 0;
        copyOut(chosen, name, size);
        return 1;
    }
    WindowState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    loadScript(s);
    if (s.script.empty() || s.script.front().verb != "file") return 0;
    const ScriptItem item = s.script.front();
    s.script.pop_front();
    // A "file" item without a path plays a cancelled dialog and is still used up.
    if (item.text.empty()) return 0;
    copyOut(item.text, name, size);
    return 1;
}

// Gives the full current directory, or an empty string when it cannot be read.
VDL_RT_API void Vdl$SHORTPATH(char* out, uint32_t size) {
    std::error_code ec;
    const std::filesystem::path current = std::filesystem::current_path(ec);
    copyOut(ec ? std::string() : current.string(), out, size);
}

// The current directory belongs to the process, so this affects all threads and the files the
// terminal dialog lists. A null or empty name changes nothing and counts as success.
VDL_RT_API int32_t Vdl$SETPATH(const char* directory) {
    if (!directory || !*directory) return 0;
    std::error_code ec;
    std::filesystem::current_path(directory, ec);
    return ec ? vdl::VDL_E_NO_FILE : 0;
}

}  // extern "C"

namespace vdl::windows {

// Counts only while there is no script, and does not touch windows already open, whose mode was
// fixed by Vdl$OPENwindow.
VDL_RT_API void useTerminal(bool on) {
    WindowState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    s.terminalWanted = on;
}

// Replaces whatever was left of an earlier script and keeps the environment from being read later.
VDL_RT_API void setScript(const std::string& script) {
    WindowState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    s.scriptSet = true;
    s.scripted = true;
    s.script = parseScript(script);
}

// Hands over the record and empties it in one step under the lock, so each line is delivered once.
VDL_RT_API std::vector<std::string> takeShown() {
    WindowState& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    std::vector<std::string> out;
    out.swap(s.shown);
    return out;
}

}  // namespace vdl::windows
