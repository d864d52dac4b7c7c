// The library's two exports: the entry function and the registration record.
#include "driver/entry.h"
#include "driver/registration.h"

extern "C" {

__attribute__((visibility("default"))) VdlResult VANDREL(uint32_t code, fileObject* file, VdlSlot* args) {
    return vdl::driver::entry(code, file, args);
}

__attribute__((visibility("default"))) V21DrvReg V21$DrvReg;

}  // extern "C"

namespace {
// The record is filled before any caller can reach it: the loader runs this
// when the library is loaded.
struct RegistrationInit {
    RegistrationInit() {
        vdl::driver::fillRegistration(V21$DrvReg, reinterpret_cast<void*>(&VANDREL));
        vdl::driver::setRegistration(&V21$DrvReg);
    }
} registrationInit;
}  // namespace
