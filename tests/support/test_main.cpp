// The main of every test program: a program started as a named child
// (`--vdl-child=NAME ARG...`, see child_process.h) runs that child and
// exits with its answer; otherwise it runs its tests.
#include <gtest/gtest.h>

#include <cstdio>

#include "child_process.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// On Windows the program ends without the libraries' exit work: under wine
// the runtime DLL's detach at process exit can wait forever in the POSIX
// thread library after a test whose threads called into it (seen with
// LockOrder.DriverLockHoldsOtherThreadsUntilUnlock every time, elsewhere now
// and then). Everything a test writes is flushed first.
int finish(int code) {
#ifdef _WIN32
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
#endif
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    int code = 0;
    if (vdl::test::runNamedChild(argc, argv, &code)) return finish(code);
    ::testing::InitGoogleTest(&argc, argv);
    return finish(RUN_ALL_TESTS());
}
