/*
 * Holds the driver's window definitions as plain text and hands them out by resource name. Each
 * text is a run of lines, one statement to a line, so the line break at the end of each literal is
 * part of the format. findResource searches a fixed table and returns a pointer to static data,
 * which stays valid for the whole run and is not to be freed.
 */
#include "ui/window_resources.h"

#include <cstring>

namespace vdl::ui {

namespace {

// The control numbers must agree with the constants in the builder namespace of the header.
const char kBuilderText[] =
    "window P3$BUILDERWINDOW\n"
    "title Vandrel 2.1 Driver String Builder\n"
    "font MS Sans Serif\n"
    "help ~DrvStrV21\n"
    "height 150\n"
    "control 1 check 10 0 &Ignore Status\n"
    "explain 1 When checked, the driver does not skip deleted records \n"
    "explain 1 when accessing the file with GET(), NEXT(), and PREVIOUS() \n"
    "explain 1 in file order. It also enables a PUT() on a deleted or held record\n"
    "explain 1 If this option is set, the file must be opened in exclusive mode. \n"
    "explain 1 \n"
    "explain 1 NOTE:  MEMO data of the deleted records is not recoverable\n"
    "control 2 check 80 0 &Maintain Header Time\n"
    "explain 2 When set on, the driver maintains the file header time stamp \n"
    "explain 2 (last updated) under all circumstances. When set to off, the \n"
    "explain 2 driver improves performance by ignoring the time stamp \n"
    "explain 2 under some circumstances. \n"
    "control 3 button 130 0 &OK\n"
    "control 4 button 130 0 Cancel\n"
    "control 5 button 130 0 &Help\n";

// One resource carries two windows, and control numbers start over in the second. Those of the
// first match the selectfile constants.
const char kDialogText[] =
    "window P4$SELECTFILEWIN\n"
    "title Import File\n"
    "font MS Sans Serif\n"
    "height 100\n"
    "control 0 prompt 10 0 File&name :\n"
    "control 1 entry 10 255\n"
    "control 2 button 10 0 ...\n"
    "control 3 prompt 29 0 O&wner :\n"
    "control 4 entry 29 255\n"
    "control 5 prompt 48 0 O&ptions :\n"
    "control 6 entry 48 255\n"
    "control 7 button 75 0 &OK\n"
    "control 8 button 75 0 &Cancel\n"
    "window P4$PICKWINDOW\n"
    "title Pick\n"
    "font MS Sans Serif\n"
    "height 80\n"
    "control 1 entry 10 255\n"
    "control 2 button 50 0 &OK\n"
    "control 3 button 50 0 &Cancel\n";

const WindowResource kResources[] = {
    {"V21MEOFF_RSC", "DABDUMP", 1033, "v21meta$v21meoff", kBuilderText},
    {"VDLDIAL_RSC", "DABDUMP", 1033, "drvdial$vdldial", kDialogText},
};

}  // namespace

const WindowResource* findResource(const char* name) {
    // Names must match exactly, case included; a null name matches nothing.
    for (const WindowResource& r : kResources)
        if (name && std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

}  // namespace vdl::ui
