// The runtime's error state: the last posted error code and file, and the
// last run-time failure report. One state per process. The code and the
// file are atomics, since every statement clears them and reads the code
// back; the failure report (a text) is guarded by a mutex.
#include <atomic>
#include <mutex>
#include <string>

#include "vdl/codes.h"
#include "vdl/error.h"
#include "vdl/runtime.h"

namespace {

struct ErrorState {
    std::mutex mutex;  // the failure report
    std::atomic<int32_t> code{0};
    std::atomic<fileObject*> file{nullptr};
    int32_t runtimeCode = 0;
    std::string runtimeText;
};

// Built at compile time: reaching it needs no first-use check. clang 14
// (the fuzz build's compiler) cannot build libstdc++'s string at compile
// time; there it is built when the library loads, which needs no first-use
// check either. So is it on Windows, where the mutex of the POSIX thread
// library cannot be built at compile time.
#if !defined(__clang__) && !defined(_WIN32)
constinit
#endif
ErrorState theState;

ErrorState& state() { return theState; }

}  // namespace

extern "C" {

VDL_RT_API void Vdl$seterror(int32_t code) {
    state().code.store(code, std::memory_order_release);
}

VDL_RT_API void Vdl$SetErrorFile(fileObject* file) {
    state().file.store(file, std::memory_order_release);
}

VDL_RT_API int32_t Vdl$ERRORCODE(void) {
    return state().code.load(std::memory_order_acquire);
}

VDL_RT_API fileObject* Vdl$ERRORFILE(void) {
    return state().file.load(std::memory_order_acquire);
}

VDL_RT_API void Vdl$clearerror(void) {
    state().code.store(0, std::memory_order_release);
    state().file.store(nullptr, std::memory_order_release);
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
    state().code.store(code, std::memory_order_release);
    state().file.store(file, std::memory_order_release);
}

}  // namespace vdl
