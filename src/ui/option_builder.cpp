/*
 * Keeps a reference count for the builder object and runs the window that edits two switches of a
 * driver string. The check boxes and the switch table share the same two member bytes: parsing the
 * string fills them before the window opens, and formatting after OK reads what the user left
 * there.
 */
#include "ui/option_builder.h"

#include <cstring>
#include <memory>
#include <string>

#include "ui/switch_table.h"
#include "ui/window_resources.h"
#include "vdl/windows.h"

namespace vdl::ui {

namespace {

struct WindowFree {
    void operator()(VdlWindow* w) const { Vdl$freewindow(w); }
};

}  // namespace

uint32_t OptionBuilder::link() { return count_.fetch_add(1) + 1; }

uint32_t OptionBuilder::release() {
    // The loop never takes the count below 0; a failed exchange reloads c, so the zero test runs
    // again on the fresh value.
    uint32_t c = count_.load();
    while (c != 0 && !count_.compare_exchange_weak(c, c - 1)) {
    }
    // Only a release that finds 0 frees the object. After one link, the first release takes 1 to 0
    // and answers 0 with the object still alive; the second deletes it.
    if (c == 0) {
        delete this;
        return 0;
    }
    return c - 1;
}

int32_t OptionBuilder::window(uint32_t size, char* buffer) {
    const WindowResource* resource = findResource("V21MEOFF_RSC");
    if (!resource || !buffer || size == 0) return 0;
    std::unique_ptr<VdlWindow, WindowFree> w(Vdl$pwopen(resource->text, "P3$BUILDERWINDOW"));
    if (!w) return 0;
    Vdl$BindCheck(w.get(), builder::kIgnoreStatus, &ignoreStatus_);
    Vdl$BindCheck(w.get(), builder::kMaintainHeader, &maintainHeader_);

    SwitchTable switches;
    switches.add("IGNORESTATUS", &ignoreStatus_, "0", "ON", "OFF");
    switches.add("MAINTAINHEADERTIME", &maintainHeader_, "0", "ON", "OFF");
    const std::string old(buffer, strnlen(buffer, size));
    switches.parse(old, [](const std::string& text) { Vdl$MessageBox(text.c_str(), "", 0); });

    if (Vdl$OPENwindow(w.get()) != 0) return 0;
    VdlWindowEvent e{};
    while (Vdl$ACCEPT(w.get(), &e)) {
        if (e.kind != VDL_EVENT_ACCEPTED) continue;
        if (e.control == builder::kHelp) {
            Vdl$HELP("~DrvStrV21");
        } else if (e.control == builder::kOk) {
            const std::string out = switches.format();
            // One byte is kept for the ending zero: a size of 10 takes at most 9 characters, and
            // longer text is cut.
            const size_t n = std::min<size_t>(out.size(), size - 1);
            std::memcpy(buffer, out.data(), n);
            buffer[n] = '\0';
            return 1;
        } else if (e.control == builder::kCancel) {
            return 0;
        }
    }
    // Closed some other way: as Cancel.
    return 0;
}

}  // namespace vdl::ui
