#include "driver/state_statements.h"

#include "vdl/program.h"
#include "vdl/runtime.h"

namespace vdl::driver::statements {

namespace {

// Takes the top of the string stack (a statement's string result).
std::string popText() {
    const char* address = nullptr;
    uint32_t length = 0;
    Vdl$PopTemp(&address, &length);
    std::string text = address ? std::string(address, length) : std::string();
    Vdl$freestr(address);
    return text;
}

// Runs a statement that takes a string from the stack. A statement that did
// not take it (its file no longer bound to a driver) leaves it there; it is
// taken off so the stack stays balanced.
template <typename Statement>
void withString(const std::string& text, Statement statement) {
    const uint32_t depth = Vdl$StackDepth();
    Vdl$PushString(text.data(), static_cast<uint32_t>(text.size()));
    statement();
    while (Vdl$StackDepth() > depth) popText();
}

}  // namespace

std::string position(fileObject* file, VdlKeyDecl* key) {
    const uint32_t depth = Vdl$StackDepth();
    if (key)
        Vdl$FILE_POSITIONk(key);
    else
        Vdl$FILE_POSITIONf(file);
    std::string text;
    if (Vdl$StackDepth() > depth) text = popText();
    while (Vdl$StackDepth() > depth) popText();
    return text;
}

void resetTo(fileObject* file, VdlKeyDecl* key, const std::string& position) {
    withString(position, [&] {
        if (key)
            Vdl$FILE_RESETk(key);
        else
            Vdl$FILE_RESETf(file);
    });
}

void regetTo(fileObject* file, const std::string& position) {
    withString(position, [&] { Vdl$FILE_REGETf(file); });
}

}  // namespace vdl::driver::statements
