// The library's two exports: the entry function and the registration record.
#include "driver/entry.h"
#include "driver/locks.h"
#include "driver/registration.h"
#include "driver/remote_connections.h"

extern "C" {

__attribute__((visibility("default"))) VdlResult VANDREL(uint32_t code, fileObject* file, VdlSlot* args) {
    return vdl::driver::entry(code, file, args);
}

__attribute__((visibility("default"))) V21DrvReg V21$DrvReg;

}  // extern "C"

namespace {
// The record is filled before any caller can reach it: the loader runs this
// when the library is loaded.
// The remote-connection registry comes first and goes first; the locks
// are built in their order here and live until the library is unloaded.
struct RegistrationInit {
    RegistrationInit() {
        vdl::driver::remote::startUp();
        vdl::driver::globalSection();
        vdl::driver::driverLock();
        vdl::driver::fileBlockSection();
        vdl::driver::fillRegistration(V21$DrvReg, reinterpret_cast<void*>(&VANDREL));
        vdl::driver::setRegistration(&V21$DrvReg);
    }
    ~RegistrationInit() { vdl::driver::remote::shutDown(); }
} registrationInit;
}  // namespace
