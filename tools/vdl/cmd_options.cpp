// `vdl options [DRIVER-STRING]`: the driver's option builder edits a driver
// string in its window; the string is printed after OK.
#include <fmt/core.h>

#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "driver/remote_interface.h"
#include "driver_path.h"
#include "vdl/program.h"
#include "vdl/windows.h"

namespace vdl::cli {

namespace {

// Loads the driver library, gets its design-time object from the registered factory and lets that
// object edit a fixed-size text buffer in place. runOptions then reads back what the window layer
// recorded, which tells a window that could not be shown from one that was cancelled.
// addOptionsCommand ties this to the command line and stores the outcome in the caller's exit
// status.
constexpr size_t kDriverStringSize = 1024;

struct OptionsOptions {
    std::string driverString, driver;
};

int runOptions(const OptionsOptions& o) {
    const std::string path = driverPath(o.driver);
    std::string error;
    std::unique_ptr<Driver> loaded = Driver::load(path, &error);
    if (!loaded) throw std::runtime_error(fmt::format("cannot load the driver {}: {}", path, error));
    const V21DrvReg* registration = loaded->registration();
    if (!registration || !registration->interfaceFactory)
        throw std::runtime_error(fmt::format("the driver {} offers no design-time interface", path));
    auto* object = reinterpret_cast<driver::InterfaceFactory>(registration->interfaceFactory)();
    if (!object->supports(2)) {
        // The object is given up by dropReference on this early exit too, just as after the window
        // closes.
        object->dropReference();
        throw std::runtime_error(fmt::format("the driver {} has no option builder", path));
    }
    windows::useTerminal(true);  // a person answers, on the terminal
    std::vector<char> buffer(kDriverStringSize, '\0');
    // At most 1023 characters go into the 1024 zeroed bytes, so the text stays terminated; a
    // longer driver string is cut there.
    o.driverString.copy(buffer.data(), buffer.size() - 1);
    const bool ok = object->openOptionBuilder(static_cast<uint32_t>(buffer.size()), buffer.data());
    object->dropReference();
    // What the builder said in its message boxes goes to standard error.
    bool shown = false;
    for (const std::string& item : windows::takeShown()) {
        if (item.rfind("message ", 0) == 0) fmt::print(stderr, "vdl options: {}\n", item.substr(8));
        shown = shown || item.rfind("window ", 0) == 0;
    }
    // Tested before ok, so that a window that could not appear is reported as an error and not
    // taken for a Cancel.
    if (!shown) throw std::runtime_error("the option builder's window cannot be shown here (no terminal front end; "
                                         "VDL_WINDOW_SCRIPT may give its events)");
    if (!ok) return 1;
    fmt::print("{}\n", buffer.data());
    return 0;
}

}  // namespace

void addOptionsCommand(CLI::App& app, int& status) {
    auto o = std::make_shared<OptionsOptions>();
    auto* cmd = app.add_subcommand("options", "edit a driver string in the driver's option builder");
    cmd->add_option("DRIVER-STRING", o->driverString, "the driver string to start from");
    cmd->add_option("--driver", o->driver, "the driver library to use");
    cmd->footer("Prints the string after OK (exit 0), nothing after Cancel (exit 1). The window's events may come "
                "from the environment variable VDL_WINDOW_SCRIPT (for example \"click 1; click 3\").");
    // The callback holds its own share of the options, which keeps them alive after this function
    // returns; status is held by reference and must outlive the parsing.
    cmd->callback([o, &status] { status = guarded("options", [&] { return runOptions(*o); }); });
}

}  // namespace vdl::cli
