// The driver's window resources: the definitions of its design-time
// windows, in the runtime's window-definition format (include/vdl/windows.h).
#pragma once

namespace vdl::ui {

struct WindowResource {
    const char* name;      // "V21MEOFF_RSC"
    const char* type;      // "DABDUMP"
    int language;          // 1033
    const char* module;    // "v21meta$v21meoff"
    const char* text;      // the definitions
};

// The resource of that name; null when there is none.
const WindowResource* findResource(const char* name);

// Control numbers of the option builder, "P3$BUILDERWINDOW".
namespace builder {
constexpr int kIgnoreStatus = 1;
constexpr int kMaintainHeader = 2;
constexpr int kOk = 3;
constexpr int kCancel = 4;
constexpr int kHelp = 5;
}  // namespace builder

// Control numbers of the select-file window, "P4$SELECTFILEWIN".
namespace selectfile {
constexpr int kFileName = 1;
constexpr int kBrowse = 2;
constexpr int kOwnerPrompt = 3;
constexpr int kOwner = 4;
constexpr int kOptionsPrompt = 5;
constexpr int kOptions = 6;
constexpr int kOk = 7;
constexpr int kCancel = 8;
}  // namespace selectfile

}  // namespace vdl::ui
