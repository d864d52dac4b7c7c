// The option builder, reached through the driver's interface object and run
// from event scripts: what it reads from a driver string, the messages it
// shows, and the string it writes back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/remote_interface.h"
#include "driver_fixture.h"
#include "temp_dir.h"
#include "vdl/windows.h"

namespace {

using vdl::driver::DriverInterfaceTable;

// REGISTER answers with the address of a registration record, and the factory named in it makes
// the object. The declaration and its directory are gone when this returns, so the object is used
// without them; the caller ends with dropReference.
DriverInterfaceTable* makeInterface() {
    vdl::test::TempDir dir;
    auto d = vdl::test::declare(vdl::test::sampleDecl(dir.file("t")));
    auto r = vdl::call(d->file(), vdl::FILE_SEND, nullptr, {}, {"REGISTER"});
    const auto* reg = reinterpret_cast<const V21DrvReg*>(r.value);
    return reinterpret_cast<vdl::driver::InterfaceFactory>(reg->interfaceFactory)();
}

// Keeps the order and strips the 8-character prefix "message ", so the result can be compared with
// a case's whole list: a missing, extra or misplaced message fails.
std::vector<std::string> messagesOf(const std::vector<std::string>& shown) {
    std::vector<std::string> out;
    for (const std::string& s : shown)
        if (s.rfind("message ", 0) == 0) out.push_back(s.substr(8));
    return out;
}

// Matches whole entries, not prefixes, so the "[x]" or "[ ]" at the end of a control's line
// counts.
bool shows(const std::vector<std::string>& shown, const std::string& text) {
    for (const std::string& s : shown)
        if (s == text) return true;
    return false;
}

// The two spaces at the end belong to the message.
const std::string kPoor = "Poorly formed driver string.  ";

TEST(OptionBuilder, ParsesAndFormatsTheDriverString) {
    struct Case {
        const char* what;
        std::string before;
        std::string script;
        bool ok;
        std::string after;
        std::vector<std::string> messages;
        bool ignoreTicked;  // as the window showed it
        bool headerTicked;
    };
    // A switch that is off is left out of the string written back, and each one written is
    // followed by a space. In "boxes clicked" the first click ticks box 1, the next two tick and
    // untick box 2, and OK writes "/IGNORESTATUS=ON "; both flags are still false there, because
    // they tell how the window opened, before the clicks.
    const Case cases[] = {
        {"lower case", "/ignorestatus=on", "click 3", true, "/IGNORESTATUS=ON ", {}, true, false},
        {"spaces around =, no marker, a second switch", "IGNORESTATUS = OFF /MAINTAINHEADERTIME=ON", "click 3", true,
         "/MAINTAINHEADERTIME=ON ", {}, false, true},
        {"both ticked, in name order", "/MAINTAINHEADERTIME=ON/IGNORESTATUS=ON", "click 3", true,
         "/IGNORESTATUS=ON /MAINTAINHEADERTIME=ON ", {}, true, true},
        {"a value neither word", "/IGNORESTATUS=YES", "click 3", true, "",
         {"IGNORESTATUS has an incorrect value of YES.  Value ignored"}, false, false},
        {"an unknown option is dropped", "/RECOVER=30 /IGNORESTATUS=ON", "click 3", true, "/IGNORESTATUS=ON ",
         {kPoor + "RECOVER is not a valid switch"}, true, false},
        {"a name at the end", "/IGNORESTATUS=ON /maintainheadertime", "click 3", true, "/IGNORESTATUS=ON ",
         {kPoor + "MAINTAINHEADERTIME has no value"}, true, false},
        {"boxes clicked", "", "click 1; click 2; click 2; click 3", true, "/IGNORESTATUS=ON ", {}, false, false},
        {"cancel keeps the string", "/ignorestatus=on /RECOVER=30", "click 1; click 4", false,
         "/ignorestatus=on /RECOVER=30", {kPoor + "RECOVER is not a valid switch"}, true, false},
        {"help, then OK", "", "click 5; click 3", true, "", {}, false, false},
        {"closed without OK or Cancel", "/IGNORESTATUS=ON", "", false, "/IGNORESTATUS=ON", {}, true, false},
    };
    // One object serves all the cases, so a tick or message carried over from an earlier case
    // would show up as a failure in a later one.
    DriverInterfaceTable* object = makeInterface();
    ASSERT_TRUE(object->supports(2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must hold the longest `before`, 41 characters, and its zero byte, because strcpy does
        // not check the size.
        char buffer[100] = {};
        std::strcpy(buffer, c.before.c_str());
        // Has to be set before the builder opens, since the window takes its events from the
        // script.
        vdl::windows::setScript(c.script);
        EXPECT_EQ(object->openOptionBuilder(sizeof buffer, buffer), c.ok);
        EXPECT_EQ(std::string(buffer), c.after);
        const std::vector<std::string> shown = vdl::windows::takeShown();
        EXPECT_EQ(messagesOf(shown), c.messages);
        EXPECT_TRUE(shows(shown, "window Vandrel 2.1 Driver String Builder"));
        EXPECT_TRUE(shows(shown, std::string("control 1 &Ignore Status ") + (c.ignoreTicked ? "[x]" : "[ ]")));
        EXPECT_TRUE(shows(shown, std::string("control 2 &Maintain Header Time ") + (c.headerTicked ? "[x]" : "[ ]")));
        // Checks both directions: the help entry must appear when the script clicks control 5 and
        // must be absent otherwise.
        EXPECT_EQ(shows(shown, "help ~DrvStrV21"), c.script.find("click 5") != std::string::npos);
    }
    EXPECT_TRUE(object->dropReference());
}

// Ticking box 1 makes the 17-character "/IGNORESTATUS=ON ", too long for the 10-byte buffer. The
// builder still answers true, so a caller cannot tell from the result that the string was cut.
TEST(OptionBuilder, CutsTheStringToTheBuffer) {
    DriverInterfaceTable* object = makeInterface();
    char buffer[10] = "";
    vdl::windows::setScript("click 1; click 3");
    EXPECT_TRUE(object->openOptionBuilder(sizeof buffer, buffer));
    EXPECT_EQ(std::string(buffer), "/IGNOREST");  // 9 characters and the zero byte
    // The result is dropped on purpose: the call only clears what this run showed, so that it is
    // not left for a later test in the same process.
    vdl::windows::takeShown();
    EXPECT_TRUE(object->dropReference());
}

}  // namespace
