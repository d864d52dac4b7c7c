// The library's exports: the entry function, the registration record, and
// the query of what the system refused during the last call (vdl/os_failure.h).
#include "driver/entry.h"
#include "driver/locks.h"
#include "driver/registration.h"
#include "driver/remote_connections.h"
#include "platform/platform.h"
#include "vdl/os_failure.h"

extern "C" {

__attribute__((visibility("default"))) VdlResult VANDREL(uint32_t code, fileObject* file, VdlSlot* args) {
    return vdl::driver::entry(code, file, args);
}

__attribute__((visibility("default"))) V21DrvReg V21$DrvReg;

__attribute__((visibility("default"))) int32_t Vdl$LastOsFailure(VdlOsFailure* failure) {
    return vdl::platform::copyLastFailure(failure);
}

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
