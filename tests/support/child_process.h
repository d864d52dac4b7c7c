// Runs a function in a real child process (fork) and answers its exit code.
// Tests of several processes sharing one file use this, never threads.
#pragma once

#include <functional>
#include <sys/types.h>

namespace vdl::test {

// Starts `body` in a child; the child exits with body's return value.
pid_t startChild(const std::function<int()>& body);
// Waits for the child and answers its exit code (-1 when it did not exit
// normally, for instance on a crash or a timeout kill).
int waitChild(pid_t pid, int timeoutSeconds = 60);
inline int runChild(const std::function<int()>& body, int timeoutSeconds = 60) {
    return waitChild(startChild(body), timeoutSeconds);
}

// A pipe pair for simple one-byte signals between parent and child.
class Signal {
public:
    Signal();
    ~Signal();
    void post();            // write one byte
    bool wait(int timeoutMs = 10000);  // read one byte
private:
    int fds_[2];
};

}  // namespace vdl::test
