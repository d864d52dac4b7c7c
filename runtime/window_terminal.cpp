/*
 * Draws windows, message boxes and a file picker with curses and turns key presses into window
 * events. The screen is shared and counted: the first begin() opens the terminal and the matching
 * last end() restores it, so a message box can come up while a window holds the screen.
 * nextEvent() redraws the whole window before each key it reads, and keeps the focus and the typed
 * text in the VdlWindow itself, so the next call goes on where the last one stopped. A build
 * without curses gets the stubs at the end.
 */
#include "window_terminal.h"

#ifdef VDL_HAVE_CURSES

#include <curses.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <vector>

namespace vdl::runtime::terminal {

namespace {

constexpr int kEscape = 27;
constexpr int kEntryWidth = 40;

// The one curses screen of the process. The mutex covers taking it and giving it back; drawing and
// key reading run outside it, so they belong on one thread at a time. While users is 0, the three
// pointers are null.
struct Screen {
    std::mutex mutex;
    int users = 0;
    FILE* out = nullptr;
    FILE* in = nullptr;
    SCREEN* screen = nullptr;
};

Screen& screen() {
    static Screen s;
    return s;
}

// A control's text as shown: the "&" that marks its shortcut letter goes.
std::string shown(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An ampersand at the very end marks no letter and stays: "&Save" gives "Save", "A&" stays
        // "A&".
        if (text[i] == '&' && i + 1 < text.size()) continue;
        out += text[i];
    }
    return out;
}

bool focusable(const Control& c) { return !c.hidden && c.kind != "prompt"; }

// The controls in the order they are drawn: by row, then as defined.
std::vector<Control*> ordered(VdlWindow& w) {
    std::vector<Control*> out;
    for (Control& c : w.controls)
        if (!c.hidden) out.push_back(&c);
    // The sort must be stable, since controls with equal y keep their definition order, which is
    // both their order from left to right and their Tab order.
    std::stable_sort(out.begin(), out.end(), [](const Control* a, const Control* b) { return a->y < b->y; });
    return out;
}

// Finds a visible button by its label without the shortcut mark, case included, so "&Cancel"
// answers to "Cancel". 0 means none, which fits VdlWindow::control, where 0 names no control.
int32_t buttonNamed(VdlWindow& w, const char* text) {
    for (const Control& c : w.controls)
        if (!c.hidden && c.kind == "button" && shown(c.text) == text) return c.number;
    return 0;
}

// Splits an explanation at the "\r\n" pairs that Vdl$pwopen puts between its lines. An empty text
// gives no lines rather than one blank line, so draw reserves no room for it.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size() && !text.empty()) {
        const size_t cut = text.find("\r\n", at);
        out.push_back(text.substr(at, cut == std::string::npos ? std::string::npos : cut - at));
        if (cut == std::string::npos) break;
        at = cut + 2;
    }
    return out;
}

void draw(VdlWindow& w, const Control* focus) {
    erase();
    box(stdscr, 0, 0);
    mvprintw(0, 2, " %s ", w.title.c_str());
    int row = 2;
    const std::vector<Control*> controls = ordered(w);
    for (size_t i = 0; i < controls.size();) {
        // y only orders and groups the controls; it is not a screen row. Controls at y 10, 10 and
        // 30 come out on rows 2, 2 and 4. If the first row has a two-line explanation, that takes
        // rows 3 and 4 and the next controls move to row 6.
        const int32_t y = controls[i]->y;
        int x = 2;
        size_t extra = 0;
        for (; i < controls.size() && controls[i]->y == y; ++i) {
            const Control& c = *controls[i];
            std::string text;
            if (c.kind == "prompt") text = shown(c.text);
            else if (c.kind == "entry") {
                // A long value shows its last 40 characters, so the end being typed stays in view:
                // of 45 characters the first 5 are left out. The cut also keeps the padding count
                // below from going negative.
                std::string v = c.value.size() > kEntryWidth ? c.value.substr(c.value.size() - kEntryWidth) : c.value;
                text = "[" + v + std::string(kEntryWidth - v.size(), '_') + "]";
            } else if (c.kind == "check") text = std::string(c.bound && *c.bound == 1 ? "[x] " : "[ ] ") + shown(c.text);
            else text = "< " + shown(c.text) + " >";
            if (&c == focus) attron(A_REVERSE);
            mvprintw(row, x, "%s", text.c_str());
            if (&c == focus) attroff(A_REVERSE);
            x += static_cast<int>(text.size()) + 2;
            const std::vector<std::string> lines = linesOf(c.explanation);
            for (size_t l = 0; l < lines.size(); ++l) mvprintw(row + 1 + static_cast<int>(l), 6, "%s", lines[l].c_str());
            extra = std::max(extra, lines.size());
        }
        row += 2 + static_cast<int>(extra);
    }
    refresh();
}

}  // namespace

// TERM is required because begin() passes newterm a null type, which makes curses take the
// terminal type from that variable.
bool available() {
    if (!isatty(STDIN_FILENO)) return false;
    FILE* probe = std::fopen("/dev/tty", "r+");
    if (!probe) return false;
    std::fclose(probe);
    return std::getenv("TERM") != nullptr;
}

bool begin() {
    Screen& s = screen();
    std::lock_guard<std::mutex> g(s.mutex);
    // A nested begin only counts. Each begin that returned true needs its own end().
    if (s.users++ > 0) return true;
    s.out = std::fopen("/dev/tty", "w");
    s.in = std::fopen("/dev/tty", "r");
    if (s.out && s.in) s.screen = newterm(nullptr, s.out, s.in);
    // On failure the count goes back to 0, so a later begin tries again and the caller must not
    // call end(). The test relies on end() having cleared the screen pointer.
    if (!s.screen) {
        if (s.out) std::fclose(s.out);
        if (s.in) std::fclose(s.in);
        s.out = s.in = nullptr;
        s.users = 0;
        return false;
    }
    set_term(s.screen);
    cbreak();
    noecho();
    // Without keypad mode an arrow key arrives as a sequence starting with 27 and would be taken
    // for Escape.
    keypad(stdscr, TRUE);
    // Curses holds back an Escape to see whether a key sequence follows; 25 milliseconds keeps the
    // key prompt.
    set_escdelay(25);
    curs_set(0);
    return true;
}

void end() {
    Screen& s = screen();
    std::lock_guard<std::mutex> g(s.mutex);
    if (s.users == 0 || --s.users > 0) return;
    // The streams are closed last, because endwin still writes to the terminal through them.
    endwin();
    delscreen(s.screen);
    std::fclose(s.out);
    std::fclose(s.in);
    s.screen = nullptr;
    s.out = s.in = nullptr;
}

// Answers 0 at once when no visible control can take the focus. The order is rebuilt on each call,
// so controls hidden or moved between two events are respected; a focus number that matches
// nothing falls back to the first control.
int32_t nextEvent(VdlWindow& w, VdlWindowEvent* event) {
    std::vector<Control*> order;
    for (Control* c : ordered(w))
        if (focusable(*c)) order.push_back(c);
    if (order.empty()) return 0;
    size_t at = 0;
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i]->number == w.focus) at = i;
    for (;;) {
        Control& c = *order[at];
        w.focus = c.number;
        draw(w, &c);
        const int ch = getch();
        auto click = [&](int32_t control) {
            *event = {VDL_EVENT_ACCEPTED, control, 0};
            return 1;
        };
        if (ch == '\t' || ch == KEY_DOWN || ch == KEY_RIGHT) {
            at = (at + 1) % order.size();
        } else if (ch == KEY_BTAB || ch == KEY_UP || ch == KEY_LEFT) {
            // Adding the size first keeps the unsigned index from wrapping below zero: with three
            // controls, 0 goes to (0 + 3 - 1) % 3 = 2.
            at = (at + order.size() - 1) % order.size();
        } else if (ch == kEscape) {
            if (const int32_t cancel = buttonNamed(w, "Cancel")) return click(cancel);
            *event = {VDL_EVENT_KEY, 0, VDL_KEY_ESCAPE};
            return 1;
        } else if (ch == '\n' || ch == '\r' || ch == KEY_ENTER) {
            if (c.kind == "button") return click(c.number);
            if (const int32_t ok = buttonNamed(w, "OK")) return click(ok);
            *event = {VDL_EVENT_KEY, 0, VDL_KEY_ENTER};
            return 1;
        } else if (ch == ' ' && c.kind == "check") {
            if (c.bound) *c.bound = *c.bound == 1 ? 0 : 1;
            return click(c.number);
        } else if (ch == ' ' && c.kind == "button") {
            return click(c.number);
        } else if (c.kind == "entry") {
            // Terminals send Backspace as KEY_BACKSPACE, 127 or 8. A limit of 0 means no limit. A
            // space reaches this branch because the two tests for it above apply to checks and
            // buttons.
            if ((ch == KEY_BACKSPACE || ch == 127 || ch == 8) && !c.value.empty()) c.value.pop_back();
            else if (ch >= 32 && ch < 127 && (c.limit == 0 || c.value.size() < c.limit)) c.value += static_cast<char>(ch);
        }
    }
}

// Takes its own begin/end pair, so over an open window it just adds a user; the window is drawn
// afresh by its next nextEvent().
void messageBox(const std::string& text) {
    if (!begin()) return;
    erase();
    box(stdscr, 0, 0);
    mvprintw(2, 2, "%s", text.c_str());
    attron(A_REVERSE);
    mvprintw(4, 2, "< OK >");
    attroff(A_REVERSE);
    refresh();
    for (int ch = getch(); ch != '\n' && ch != '\r' && ch != ' ' && ch != kEscape && ch != KEY_ENTER; ch = getch()) {
    }
    end();
}

namespace {

// The patterns of a filter "text|pattern|text|pattern" ("*.DAT", "*.*").
bool matches(const std::string& filter, const std::string& name) {
    // Patterns sit at the odd positions: "Data|*.DAT|All|*.*" gives "*.DAT" and "*.*". Besides "*"
    // and "*.*", a pattern is a star followed by an ending, compared without regard to case.
    std::vector<std::string> parts;
    std::stringstream in(filter);
    for (std::string p; std::getline(in, p, '|');) parts.push_back(p);
    auto lower = [](std::string s) {
        for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };
    for (size_t i = 1; i < parts.size(); i += 2) {
        const std::string p = lower(parts[i]);
        if (p == "*.*" || p == "*") return true;
        if (p.rfind("*", 0) == 0) {
            const std::string tail = p.substr(1);
            const std::string n = lower(name);
            if (n.size() >= tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0) return true;
        }
    }
    // A filter that holds no pattern, such as an empty one, lets every name through.
    return parts.size() < 2;
}

}  // namespace

// The list is read once, before the screen is taken, and does not follow later changes in the
// directory. *chosen is written only when a file is picked; with an empty list Enter does nothing
// and Escape leaves.
bool fileDialog(const std::string& title, const std::string& filter, std::string* chosen) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::current_path(ec), ec))
        if (e.is_regular_file(ec) && matches(filter, e.path().filename().string())) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    if (!begin()) return false;
    size_t at = 0;
    bool picked = false;
    for (;;) {
        erase();
        box(stdscr, 0, 0);
        mvprintw(0, 2, " %s ", title.c_str());
        if (files.empty()) mvprintw(2, 2, "(no file here)");
        for (size_t i = 0; i < files.size() && i + 4 < static_cast<size_t>(LINES); ++i) {
            if (i == at) attron(A_REVERSE);
            mvprintw(2 + static_cast<int>(i), 2, "%s", files[i].filename().string().c_str());
            if (i == at) attroff(A_REVERSE);
        }
        refresh();
        const int ch = getch();
        if (ch == KEY_DOWN && at + 1 < files.size()) ++at;
        else if (ch == KEY_UP && at > 0) --at;
        else if (ch == kEscape) break;
        else if ((ch == '\n' || ch == '\r' || ch == KEY_ENTER) && !files.empty()) {
            *chosen = files[at].string();
            picked = true;
            break;
        }
    }
    end();
    return picked;
}

}  // namespace vdl::runtime::terminal

#else

namespace vdl::runtime::terminal {

// Because available() is false here, windows.cpp stops before it reaches the other calls.
bool available() { return false; }
bool begin() { return false; }
void end() {}
int32_t nextEvent(VdlWindow&, VdlWindowEvent*) { return 0; }
void messageBox(const std::string&) {}
bool fileDialog(const std::string&, const std::string&, std::string*) { return false; }

}  // namespace vdl::runtime::terminal

#endif
