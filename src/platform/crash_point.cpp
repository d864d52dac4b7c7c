// Crash points for tests: counted over every step that changes files, so a
// test can end a process between any two of them, or act just before one,
// and look at what the files hold afterwards.
#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

#include "platform/internal.h"
#include "platform/platform.h"

namespace vdl::platform {

namespace {

std::atomic<uint32_t> stepsCounted{0};
std::atomic<uint32_t> killTarget{0};  // 0: nothing armed
std::atomic<fault::StepHook> stepHook{nullptr};
std::atomic<void*> stepHookContext{nullptr};
thread_local bool inHook = false;

}  // namespace

namespace fault {

void killAtStep(uint32_t nth) {
    stepsCounted.store(0);
    killTarget.store(nth);
}

uint32_t stepsSeen() { return stepsCounted.load(); }

void setStepHook(StepHook hook, void* context) {
    stepHookContext.store(context);
    stepHook.store(hook);
}

}  // namespace fault

namespace detail {

void crashPoint(fault::Step step) {
    const fault::StepHook hook = stepHook.load();
    if (hook != nullptr && !inHook) {
        inHook = true;
        hook(step, stepHookContext.load());
        inHook = false;
    }
    const uint32_t seen = stepsCounted.fetch_add(1) + 1;
    const uint32_t target = killTarget.load(std::memory_order_relaxed);
    // SIGKILL cannot be caught: no destructor, flush or exit handler runs.
    // On Windows the process is terminated, which runs none of them either.
    if (target != 0 && seen == target) {
#ifdef _WIN32
        ::TerminateProcess(::GetCurrentProcess(), 9);
#else
        ::kill(::getpid(), SIGKILL);
#endif
    }
}

void clearCrashPoint() {
    stepsCounted.store(0);
    killTarget.store(0);
}

}  // namespace detail

}  // namespace vdl::platform
