// The runtime's error state: the last posted error code and file, and the
// last run-time failure report. One state per process, guarded by a mutex so
// that threads may post and read it at the same time.
#include <mutex>
#include <string>

#include "vdl/codes.h"
#include "vdl/error.h"
#include "vdl/runtime.h"

namespace {

struct ErrorState {
    std::mutex mutex;
    int32_t code = 0;
    fileObject* file = nullptr;
    int32_t runtimeCode = 0;
    std::string runtimeText;
};

ErrorState& state() {
    static ErrorState s;
    return s;
}

}  // namespace

extern "C" {

VDL_RT_API void Vdl$seterror(int32_t code) {
    std::lock_guard<std::mutex> g(state().mutex);
    state().code = code;
}

VDL_RT_API void Vdl$SetErrorFile(fileObject* file) {
    std::lock_guard<std::mutex> g(state().mutex);
    state().file = file;
}

VDL_RT_API int32_t Vdl$ERRORCODE(void) {
    std::lock_guard<std::mutex> g(state().mutex);
    return state().code;
}

VDL_RT_API fileObject* Vdl$ERRORFILE(void) {
    std::lock_guard<std::mutex> g(state().mutex);
    return state().file;
}

VDL_RT_API void Vdl$clearerror(void) {
    std::lock_guard<std::mutex> g(state().mutex);
    state().code = 0;
    state().file = nullptr;
}

VDL_RT_API void Vdl$rterr(int32_t code, const char* text) {
    // A report always stops the operation, and never as a success: code 0
    // (a failure without a number of its own) is thrown as an access error.
    const int32_t thrown = code != 0 ? code : vdl::VDL_E_ACCESS;
    std::string message = text != nullptr ? text : "";
    {
        std::lock_guard<std::mutex> g(state().mutex);
        state().runtimeCode = thrown;
        state().runtimeText = message;
    }
    throw vdl::Error(thrown, message);
}

VDL_RT_API int32_t Vdl$LastRuntimeErrorCode(void) {
    std::lock_guard<std::mutex> g(state().mutex);
    return state().runtimeCode;
}

VDL_RT_API const char* Vdl$LastRuntimeErrorText(void) {
    // The text stays valid until the next report (a thread-local copy, so a
    // report on another thread cannot pull it away under the reader).
    thread_local std::string copy;
    std::lock_guard<std::mutex> g(state().mutex);
    copy = state().runtimeText;
    return copy.c_str();
}

}  // extern "C"

namespace vdl {

void ErrorBlock::save() {
    code = Vdl$ERRORCODE();
    file = Vdl$ERRORFILE();
}

void ErrorBlock::restore() const {
    std::lock_guard<std::mutex> g(state().mutex);
    state().code = code;
    state().file = file;
}

}  // namespace vdl
