// The terminal front end of the window services: windows, message boxes and
// a file picker drawn with curses on the controlling terminal. Present only
// where the runtime is built with curses; elsewhere nothing is available.
#pragma once

#include <string>

#include "vdl/windows.h"
#include "window_model.h"

namespace vdl::runtime::terminal {

// Whether windows can be drawn: standard input is a terminal and the
// controlling terminal opens.
bool available();
// The screen is taken on the first begin and given back on the last end.
bool begin();
void end();
// Draws the window and waits for the next event: Tab and the arrows move
// the focus, Space ticks a box or presses a button, Enter presses the
// focused button or else OK, Escape presses Cancel. Always answers 1.
int32_t nextEvent(VdlWindow& window, VdlWindowEvent* event);
void messageBox(const std::string& text);
// Lists the files of the current directory that the filter's patterns
// match; true with the chosen file's full path.
bool fileDialog(const std::string& title, const std::string& filter, std::string* chosen);

}  // namespace vdl::runtime::terminal
