// Events and the process's message queue. Wsl$DoEvent hands an event (for
// example a progress report) to the callback the program installed; without
// one the answer is 0 (go on). Posted messages wait in a FIFO queue until the
// program runs them with Vdl$RunPostedMessages; message 0xB020 asks for a
// deferred operation to be completed: its lParam is the file object, whose
// bound driver entry is then called with code 0x54. On Windows a program
// with a window of its own has it as the active window, and messages go to
// it with PostMessageA (its window procedure completes them); without one
// they wait in this queue as elsewhere.
#include <deque>
#include <mutex>

#include "platform/platform.h"
#include "runtime_internal.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace {

constexpr uint32_t kDeferredMessage = 0xB020;

struct Posted {
    void* window;
    uint32_t message;
    uintptr_t wParam;
    uintptr_t lParam;
};

struct Events {
    std::mutex mutex;
    VdlEventCallback callback = nullptr;
    void* context = nullptr;
    std::deque<Posted> queue;
};

Events& events() {
    static Events e;
    return e;
}

// The one window of this runtime; only its address matters.
char g_activeWindow;

}  // namespace

extern "C" {

VDL_RT_API void Vdl$SetEventCallback(VdlEventCallback callback, void* context) {
    std::lock_guard<std::mutex> g(events().mutex);
    events().callback = callback;
    events().context = context;
}

VDL_RT_API int32_t Wsl$DoEvent(uint32_t event, int32_t flag) {
    VdlEventCallback callback;
    void* context;
    {
        std::lock_guard<std::mutex> g(events().mutex);
        callback = events().callback;
        context = events().context;
    }
    // Called outside the lock: the callback may call the driver, which may
    // post messages or deliver further events.
    return callback != nullptr ? callback(event, flag, context) : 0;
}

VDL_RT_API void* Wsl$GetActiveWindow(void) {
    if (void* active = vdl::platform::activeSystemWindow()) return active;
    return &g_activeWindow;
}

VDL_RT_API int32_t Wsl$PostMessage(void* window, uint32_t message, uintptr_t wParam, uintptr_t lParam) {
    if (window != &g_activeWindow && vdl::platform::postToSystemWindow(window, message, wParam, lParam)) return 1;
    std::lock_guard<std::mutex> g(events().mutex);
    events().queue.push_back(Posted{window, message, wParam, lParam});
    return 1;
}

VDL_RT_API uint32_t Vdl$RunPostedMessages(void) {
    // Runs what is queued now; messages posted while these run wait for the
    // next call, so a message that posts itself again cannot loop forever.
    std::deque<Posted> batch;
    {
        std::lock_guard<std::mutex> g(events().mutex);
        batch.swap(events().queue);
    }
    uint32_t ran = 0;
    for (const Posted& m : batch) {
        ++ran;
        if (m.message != kDeferredMessage || m.lParam == 0) continue;
        auto* file = reinterpret_cast<fileObject*>(m.lParam);
        VdlSlot args[8] = {};
        bool bound = false;
        Vdl$clearerror();
        vdl::runtime::callBoundEntry(file, vdl::DEFERRED_COMPLETE, args, &bound);
    }
    return ran;
}

VDL_RT_API uint32_t Vdl$PendingMessages(void) {
    std::lock_guard<std::mutex> g(events().mutex);
    return static_cast<uint32_t>(events().queue.size());
}

}  // extern "C"
