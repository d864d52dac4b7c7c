/*
 * Asks the user for a file name, and on request an owner and options, in a window whose unused row
 * is removed before it opens. Button presses and keys are reduced to one control number in the
 * event loop, and the request's buffers are written only after OK. The last chosen name is shared
 * by all callers in the process and guarded by a mutex, which is not held while the window is
 * open. That name, or the one in the request, only tells the first browse where to start.
 */
#include "ui/select_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/window_resources.h"
#include "vdl/codes.h"
#include "vdl/windows.h"

namespace vdl::ui {

namespace {

using namespace selectfile;

constexpr int32_t kRowUnits = 19;  // one row of prompt and entry
constexpr uint32_t kNameLimit = 256;
constexpr uint32_t kTextLimit = 255;
constexpr uint32_t kEntrySize = 256;  // an entry's 255 characters and a zero byte

struct WindowFree {
    void operator()(VdlWindow* w) const { Vdl$freewindow(w); }
};

// The name chosen the last time, for a request that brings none.
std::mutex& earlierMutex() {
    static std::mutex m;
    return m;
}
// The reference may be used only while earlierMutex() is held, for reading as well as writing.
std::string& earlierName() {
    static std::string name;
    return name;
}

std::string controlText(VdlWindow* w, int32_t control) {
    // Zero-filled, so the result is an empty string if the call writes nothing.
    std::vector<char> text(kEntrySize + 1, '\0');
    Vdl$GetControlText(w, control, text.data(), static_cast<uint32_t>(text.size()));
    return text.data();
}

// Copies an entry's text into a request buffer: at most size - 1 bytes and
// at most `limit`, trailing spaces dropped, ended by a zero byte.
void deliver(const std::string& text, char* buffer, uint32_t size, uint32_t limit) {
    if (!buffer || size == 0) return;
    // The cut comes before the trimming, so spaces exposed by the cut go too: "ABC  DEF" with size
    // 6 is cut to "ABC  " and delivered as "ABC". What remains is at most size - 1 bytes, which
    // leaves room for the zero byte.
    std::string s = text.substr(0, std::min<size_t>({text.size(), size_t{size} - 1, limit}));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    std::memcpy(buffer, s.c_str(), s.size() + 1);
}

// The starting name before its last "\" (or "/"), empty when it has none.
std::string directoryOf(const std::string& name) {
    const size_t cut = name.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : name.substr(0, cut);
}

void browse(VdlWindow* w, const SelectFileRequest& request, std::string& directory, bool& browsed,
            const std::string& startName) {
    // The directory is worked out once per window; later browses start there again, whatever was
    // chosen or typed in between.
    if (!browsed) {
        directory = directoryOf(startName);
        browsed = true;
    }
    char current[4096];
    // The dialog is started by changing the current path, so the path is saved here and put back
    // below whether or not a file was chosen.
    Vdl$SHORTPATH(current, sizeof current);
    Vdl$SETPATH(directory.c_str());
    std::vector<char> chosen(kEntrySize, '\0');
    if (Vdl$FILEDIALOG(request.title.c_str(), chosen.data(), kEntrySize, request.filter.c_str(), 0x12))
        Vdl$SetControlText(w, kFileName, chosen.data());
    Vdl$SETPATH(current);
}

}  // namespace

int32_t selectFile(SelectFileRequest& request) {
    std::string startName = request.fileName ? std::string(request.fileName, strnlen(request.fileName, request.fileNameSize)) : "";
    {
        // Held just long enough to copy the name, so another thread's request does not wait for
        // this window to close.
        std::lock_guard<std::mutex> g(earlierMutex());
        if (startName.empty() && !earlierName().empty()) startName = earlierName();
    }
    const WindowResource* resource = findResource("VDLDIAL_RSC");
    if (!resource) return VDL_E_NOT_SERVED;
    std::unique_ptr<VdlWindow, WindowFree> owned(Vdl$pwopen(resource->text, "P4$SELECTFILEWIN"));
    VdlWindow* w = owned.get();
    if (!w) return VDL_E_NOT_SERVED;
    Vdl$SetWindowTitle(w, request.title.c_str());
    if (!request.optionsField) {
        Vdl$HideControl(w, kOptionsPrompt);
        Vdl$HideControl(w, kOptions);
        // The window shrinks by the same 19 units the buttons move up, which keeps their distance
        // from the bottom edge.
        Vdl$ShrinkWindow(w, kRowUnits);
        Vdl$MoveControlUp(w, kOk, kRowUnits);
        Vdl$MoveControlUp(w, kCancel, kRowUnits);
    } else if (!request.ownerField) {
        Vdl$HideControl(w, kOwnerPrompt);
        Vdl$HideControl(w, kOwner);
        // The options row moves into the place of the hidden owner row before the buttons follow.
        Vdl$MoveControlUp(w, kOptionsPrompt, kRowUnits);
        Vdl$MoveControlUp(w, kOptions, kRowUnits);
        Vdl$ShrinkWindow(w, kRowUnits);
        Vdl$MoveControlUp(w, kOk, kRowUnits);
        Vdl$MoveControlUp(w, kCancel, kRowUnits);
    }
    Vdl$SetFocus(w, kFileName);
    const int32_t err = Vdl$OPENwindow(w);
    if (err) return err;

    std::string directory;
    bool browsed = false;
    int32_t answer = VDL_E_FILE_OPEN;  // closed any other way: as Cancel
    VdlWindowEvent e{};
    while (Vdl$ACCEPT(w, &e)) {
        // 0 stands for no control, so other events fall through the tests below and the loop goes
        // on.
        int32_t control = e.kind == VDL_EVENT_ACCEPTED ? e.control : 0;
        if (e.kind == VDL_EVENT_KEY) {
            if (e.key == VDL_KEY_ENTER) control = kOk;
            if (e.key == VDL_KEY_ESCAPE || e.key == VDL_KEY_CANCEL) control = kCancel;
        }
        if (control == kBrowse) {
            browse(w, request, directory, browsed, startName);
            continue;
        }
        if (control == kOk) {
            answer = 0;
            break;
        }
        if (control == kCancel) break;
    }
    // After Cancel or an ordinary close, the buffers and the remembered name stay as they were.
    if (answer != 0) return answer;
    // The texts must be read while `owned` still holds the window, which is freed on return.
    const std::string name = controlText(w, kFileName);
    deliver(name, request.fileName, request.fileNameSize, kNameLimit);
    if (request.ownerField) deliver(controlText(w, kOwner), request.owner, request.ownerSize, kTextLimit);
    if (request.optionsField) deliver(controlText(w, kOptions), request.options, request.optionsSize, kTextLimit);
    std::lock_guard<std::mutex> g(earlierMutex());
    // Remembers the name as delivered, cut and trimmed, or the raw text when the request has no
    // name buffer.
    earlierName() = request.fileName ? request.fileName : name;
    return 0;
}

}  // namespace vdl::ui
