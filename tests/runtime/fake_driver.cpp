// A tiny driver library for the runtime's tests: it is loaded through
// V21$DrvReg like the real one and answers each call with a text that shows
// what it received, so the tests can check how the runtime marshals calls.
//   FILE_SEND (0x3C), FILE_SETPROP (0x47): pops one or two strings and
//     answers "code=<hex> key=<label> n0=<slot> n1=<slot> s=<first>|<second>"
//   FILE_POSITIONf (0x3D): answers "pos"
//   FILE_NEXT (0x18): calls the runtime statement FILE_POSITIONf (re-entry),
//     pops its answer and answers "next:<answer>"
//   DEFERRED_COMPLETE (0x54): counts the call in fake_deferred_runs
//   anything else: posts 80
#include <cstdio>
#include <cstring>
#include <string>

#include "vdl/program.h"

namespace {

std::string popText() {
    const char* address = nullptr;
    uint32_t length = 0;
    Vdl$PopTemp(&address, &length);
    std::string text = address != nullptr ? std::string(address, length) : "<null>";
    Vdl$freestr(address);
    return text;
}

void answer(const std::string& text) {
    Vdl$PushString(text.data(), static_cast<uint32_t>(text.size()));
    Vdl$StackHeap();
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int fake_deferred_runs = 0;

__attribute__((visibility("default"))) VdlResult VANDREL(uint32_t code, fileObject* file, VdlSlot* args) {
    switch (code) {
    case vdl::FILE_SEND:
    case vdl::FILE_SETPROP: {
        const auto* key = reinterpret_cast<const VdlKeyDecl*>(args[0]);
        std::string s = popText();
        if (code == vdl::FILE_SETPROP) s += "|" + popText();
        char text[256];
        std::snprintf(text, sizeof text, "code=%X key=%s n0=%ld n1=%ld s=%s", static_cast<unsigned>(code),
                      key != nullptr && key->label.address != nullptr ? key->label.address : "-",
                      static_cast<long>(static_cast<intptr_t>(args[1])), static_cast<long>(static_cast<intptr_t>(args[2])),
                      s.c_str());
        answer(text);
        return 7;
    }
    case vdl::FILE_POSITIONf:
        answer("pos");
        return 0;
    case vdl::FILE_NEXT: {
        Vdl$FILE_POSITIONf(file);
        answer("next:" + popText());
        return 0;
    }
    case vdl::DEFERRED_COMPLETE:
        ++fake_deferred_runs;
        return 0;
    default:
        Vdl$seterror(vdl::VDL_E_NOT_SERVED);
        Vdl$SetErrorFile(file);
        return 0;
    }
}

__attribute__((visibility("default"))) V21DrvReg V21$DrvReg = {
    "Fake", "FAKE.DLL", "test driver", "Fake 1.0", reinterpret_cast<void*>(&VANDREL), 0, {}, 0, 0, 0, 0, {}, nullptr,
    "", nullptr};

}  // extern "C"
