/* Window services of the host runtime (library v60runx): what the driver's
 * design-time windows (the option builder, the select-file window) run on.
 *
 * A window comes from a definition text in our window-definition format,
 * one item a line:
 *
 *   window NAME                      starts a window (a text may hold several)
 *   title TEXT | font TEXT | help TOPIC | height UNITS
 *   control NUMBER KIND Y LIMIT TEXT KIND: prompt, entry, check, button;
 *                                    NUMBER 0 for a control events never
 *                                    name; Y its row in units; LIMIT the
 *                                    characters an entry takes (else 0)
 *   explain NUMBER TEXT              one more line of a control's
 *                                    explanation (lines joined with CR LF)
 *
 * Events come from the user or, in tests and scripted runs, from an event
 * script (vdl::windows::setScript, or the environment variable
 * VDL_WINDOW_SCRIPT when no script was set): items separated by ";":
 *
 *   click N        a click on control N (a check box toggles)
 *   type N TEXT    control N's text becomes TEXT (no event)
 *   key CODE       a key, by its code (13 Enter, 27 Escape)
 *   file NAME      the next file dialog answers NAME
 *   file           the next file dialog is cancelled
 *
 * Without a script a window is drawn on the terminal when the program has
 * asked for that (vdl::windows::useTerminal) and standard input is a
 * terminal; otherwise it cannot be opened. Everything shown (windows with their control texts, message boxes,
 * help topics, file dialogs) is recorded for tests. */
#ifndef VDL_WINDOWS_H
#define VDL_WINDOWS_H

#include <stdint.h>

#include "vdl/runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VdlWindow VdlWindow;

#define VDL_EVENT_ACCEPTED 1 /* a control was clicked: `control` */
#define VDL_EVENT_KEY 2      /* a key was pressed: `key` */

#define VDL_KEY_ENTER 13
#define VDL_KEY_ESCAPE 27
#define VDL_KEY_CANCEL 0x473 /* the runtime's own cancel key */

typedef struct VdlWindowEvent {
    int32_t kind;
    int32_t control;
    int32_t key;
} VdlWindowEvent;

/* The window `name` of a definition text; null when the text holds none. */
VDL_RT_API VdlWindow* Vdl$pwopen(const char* definition, const char* name);
/* Shows the window: 0, or 80 when windows cannot be shown. */
VDL_RT_API int32_t Vdl$OPENwindow(VdlWindow* window);
/* The next event: 1, or 0 when there are no more (the window was closed). */
VDL_RT_API int32_t Vdl$ACCEPT(VdlWindow* window, VdlWindowEvent* event);
VDL_RT_API void Vdl$freewindow(VdlWindow* window);

VDL_RT_API void Vdl$SetWindowTitle(VdlWindow* window, const char* title);
/* Makes the window `units` shorter. */
VDL_RT_API void Vdl$ShrinkWindow(VdlWindow* window, int32_t units);
VDL_RT_API void Vdl$HideControl(VdlWindow* window, int32_t control);
/* Moves a control `units` up. */
VDL_RT_API void Vdl$MoveControlUp(VdlWindow* window, int32_t control, int32_t units);
VDL_RT_API void Vdl$SetFocus(VdlWindow* window, int32_t control);
VDL_RT_API void Vdl$SetControlText(VdlWindow* window, int32_t control, const char* text);
/* Copies at most size - 1 bytes of the control's text and a zero byte. */
VDL_RT_API void Vdl$GetControlText(VdlWindow* window, int32_t control, char* out, uint32_t size);
/* Binds a check box to a byte: shown ticked when it is 1, set on a toggle. */
VDL_RT_API void Vdl$BindCheck(VdlWindow* window, int32_t control, uint8_t* value);

/* A message box with an OK button; answers 1. */
VDL_RT_API int32_t Vdl$MessageBox(const char* text, const char* caption, int32_t buttons);
VDL_RT_API void Vdl$HELP(const char* topic);
/* The file dialog: 1 with the chosen name in `name` (at most size - 1 bytes),
 * 0 when cancelled. */
VDL_RT_API int32_t Vdl$FILEDIALOG(const char* title, char* name, uint32_t size, const char* filter, int32_t flags);
/* The current directory (at most size - 1 bytes) and its change. */
VDL_RT_API void Vdl$SHORTPATH(char* out, uint32_t size);
VDL_RT_API int32_t Vdl$SETPATH(const char* directory);

#ifdef __cplusplus
}  /* extern "C" */

#include <string>
#include <vector>

namespace vdl::windows {

/* Lets windows be drawn on the terminal (when standard input is one) for
 * runs without a script. Off until a program asks: a test or a service never
 * waits for a person by accident. */
VDL_RT_API void useTerminal(bool on);

/* The events the next windows get (replacing what was left of the last). */
VDL_RT_API void setScript(const std::string& script);
/* What was shown since the last call, one text an item:
 * "window TITLE", "control N TEXT" (with "[x]" for a ticked box, an entry's
 * text after "="), "message TEXT", "help TOPIC", "file dialog TITLE". */
VDL_RT_API std::vector<std::string> takeShown();

}  // namespace vdl::windows
#endif

#endif
