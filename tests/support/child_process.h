// Real child processes for tests of several processes sharing one file;
// such tests use processes, never threads.
//
// Two forms:
// - Named children run on every platform. A test program registers a
//   function under a name (VDL_CHILD); startChild(name, args) starts the
//   same program again with `--vdl-child=NAME ARG...` (fork and exec on
//   POSIX, CreateProcess on Windows), and the test main runs that function
//   and exits with its answer. The child is a fresh process: it shares no
//   memory and no open file with its parent, only the arguments it was
//   given (paths, Signal tokens).
// - The lambda form (POSIX only) forks and runs a function in the copy of
//   the test process; the crash tests that kill a copy mid-operation use it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace vdl::test {

using ChildArgs = std::vector<std::string>;
using ChildFunction = int (*)(const ChildArgs& args);

// Registers a child function under a name (once per test program).
struct ChildRegistration {
    ChildRegistration(const char* name, ChildFunction function);
};

// VDL_CHILD(name) { ... return code; } defines and registers a child; its
// body sees the arguments as `args`. An exception out of the body ends the
// child with 99.
#define VDL_CHILD(NAME)                                                                      \
    static int NAME(const ::vdl::test::ChildArgs& args);                                     \
    static const ::vdl::test::ChildRegistration NAME##Registration_(#NAME, NAME);            \
    static int NAME(const ::vdl::test::ChildArgs& args)

// Called first by the test main: when the program was started as a named
// child, runs it and answers true with its exit code in *code.
bool runNamedChild(int argc, char** argv, int* code);

#ifdef _WIN32
using ChildId = intptr_t;  // the process handle
#else
using ChildId = pid_t;
#endif

// Starts the named child with its arguments.
ChildId startChild(const std::string& name, const ChildArgs& args = {});
// Waits for a child of either form and answers its exit code (-1 when it
// did not exit normally, for instance on a crash or a timeout kill).
int waitChild(ChildId child, int timeoutSeconds = 60);
inline int runChild(const std::string& name, const ChildArgs& args = {}, int timeoutSeconds = 60) {
    return waitChild(startChild(name, args), timeoutSeconds);
}
// Ends this process at once, as a crash would: no exit work, no
// destructors, nothing flushed; waitChild answers -1 for it.
[[noreturn]] void endAbruptly();
// Ends a child at once, as a crash would (SIGKILL, TerminateProcess: no
// code of its own runs), and waits for it; answers what waitChild does.
int killChild(ChildId child);

#ifndef _WIN32
// The lambda form: starts `body` in a forked copy; the child exits with
// body's return value.
pid_t startChild(const std::function<int()>& body);
inline int runChild(const std::function<int()>& body, int timeoutSeconds = 60) {
    return waitChild(startChild(body), timeoutSeconds);
}
#endif

// One-byte signals between processes; a post lets one wait through. Made
// in the parent and handed to a named child as token(); the child makes its
// end with Signal(token). A forked child uses the parent's object as it is.
// (A pipe on POSIX, a named semaphore on Windows.)
class Signal {
public:
    Signal();
    explicit Signal(const std::string& token);
    ~Signal();
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    std::string token() const;
    void post();
    bool wait(int timeoutMs = 10000);

private:
#ifdef _WIN32
    void* semaphore_ = nullptr;
    std::string name_;
#else
    int fds_[2] = {-1, -1};
#endif
};

}  // namespace vdl::test
