/*
 * Starts, awaits and kills child processes for tests, and passes signals between them. A named
 * child is this same program started again with a flag that runNamedChild recognises and looks up
 * in a registry filled during static initialisation. Windows and POSIX have separate halves with
 * the same behaviour towards callers: startChild gives an id, and waitChild or killChild uses it
 * up. A Signal travels to a named child as a text token among its arguments.
 */
#include "child_process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace vdl::test {
namespace {

constexpr std::string_view kChildFlag = "--vdl-child=";

// The map is built on first use, so registrations in other source files can run before this file's
// own statics are set up.
std::map<std::string, ChildFunction>& registry() {
    static std::map<std::string, ChildFunction> functions;
    return functions;
}

}  // namespace

ChildRegistration::ChildRegistration(const char* name, ChildFunction function) {
    // emplace leaves an existing entry alone and answers false, so a name used twice stops the
    // program before any test runs.
    if (!registry().emplace(name, function).second) {
        std::fprintf(stderr, "child function %s registered twice\n", name);
        std::abort();
    }
}

// Answers false when the first argument lacks the flag, and the program goes on as a normal test
// run. Otherwise it answers true even on failure, with 98 for an unknown name and 99 for an
// exception, so a child never falls through into running the tests.
bool runNamedChild(int argc, char** argv, int* code) {
    if (argc < 2 || std::string_view(argv[1]).substr(0, kChildFlag.size()) != kChildFlag) return false;
    const std::string name(std::string_view(argv[1]).substr(kChildFlag.size()));
    const auto found = registry().find(name);
    if (found == registry().end()) {
        std::fprintf(stderr, "no child function named %s in this program\n", name.c_str());
        *code = 98;
        return true;
    }
    const ChildArgs args(argv + 2, argv + argc);
    try {
        *code = found->second(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child %s: %s\n", name.c_str(), e.what());
        *code = 99;
    } catch (...) {
        *code = 99;
    }
    return true;
}

#ifdef _WIN32

namespace {

// One argument as the C runtime's command-line parser reads it back:
// quoted, with backslashes doubled where they precede a quote.
void appendQuoted(std::string& line, const std::string& arg) {
    line += " \"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character is known. Before a quote, n of them
        // become 2n+1, the last one escaping the quote: one backslash and a quote turn into three
        // and a quote. Before anything else they stay as they are.
        line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    // The closing quote follows, so trailing backslashes are doubled; otherwise the last one would
    // escape it and the argument would run on into the next.
    line.append(2 * backslashes, '\\');
    line += '"';
}

std::string thisProgram() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) throw std::runtime_error("GetModuleFileNameA failed");
        // A result equal to the buffer size means the path was cut, so the buffer doubles and the
        // call is repeated.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

ChildId startChild(const std::string& name, const ChildArgs& args) {
    const std::string program = thisProgram();
    std::string line;
    appendQuoted(line, program);
    // appendQuoted starts with a separating blank, which the first word must not have.
    line.erase(0, 1);
    appendQuoted(line, std::string(kChildFlag) + name);
    for (const std::string& arg : args) appendQuoted(line, arg);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
        throw std::runtime_error("CreateProcess failed (" + std::to_string(GetLastError()) + ")");
    }
    // Only the process handle is kept. waitChild closes it, so an id may be waited for or killed
    // once.
    CloseHandle(info.hThread);
    return reinterpret_cast<ChildId>(info.hProcess);
}

int waitChild(ChildId child, int timeoutSeconds) {
    const HANDLE process = reinterpret_cast<HANDLE>(child);
    DWORD code = 0;
    int answer = -1;
    if (WaitForSingleObject(process, static_cast<DWORD>(timeoutSeconds) * 1000) != WAIT_OBJECT_0) {
        TerminateProcess(process, 255);
        // Termination is only requested above; waiting here makes sure the child is gone before
        // the caller goes on. The answer stays -1.
        WaitForSingleObject(process, INFINITE);
    } else if (GetExitCodeProcess(process, &code) && code < 256) {
        answer = static_cast<int>(code);  // larger codes are exceptions that ended it
    }
    CloseHandle(process);
    return answer;
}

void endAbruptly() {
    // An exit code past 255, as the system gives a process that crashed.
    TerminateProcess(GetCurrentProcess(), 0xDEAD);
    // Keeps the function from returning while the termination takes effect.
    for (;;) Sleep(1000);
}

int killChild(ChildId child) {
    TerminateProcess(reinterpret_cast<HANDLE>(child), 255);
    // The kill code 255 would pass as a normal exit in waitChild, so its answer is dropped and -1
    // is returned instead.
    waitChild(child);
    return -1;
}

Signal::Signal() {
    static unsigned serial = 0;
    // Process id and serial number keep names apart between running programs and within one: the
    // second signal of process 1234 ends in "-1234-2".
    name_ = "Local\\vdl-test-signal-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
    semaphore_ = CreateSemaphoreA(nullptr, 0, 1 << 20, name_.c_str());
    if (semaphore_ == nullptr) throw std::runtime_error("CreateSemaphore failed");
}

Signal::Signal(const std::string& token) : name_(token) {
    // Opens the existing semaphore, so the parent's Signal must still be alive. The two rights
    // cover post and wait.
    semaphore_ = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE | SYNCHRONIZE, FALSE, name_.c_str());
    if (semaphore_ == nullptr) throw std::runtime_error("OpenSemaphore failed for " + token);
}

Signal::~Signal() { CloseHandle(semaphore_); }

std::string Signal::token() const { return name_; }

void Signal::post() {
    if (!ReleaseSemaphore(semaphore_, 1, nullptr)) throw std::runtime_error("signal post failed");
}

bool Signal::wait(int timeoutMs) {
    return WaitForSingleObject(semaphore_, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
}

#else

namespace {

std::string thisProgram() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink adds no terminator and cuts silently, so a completely full buffer is taken as a
    // failure.
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) throw std::runtime_error("cannot read /proc/self/exe");
    path.resize(static_cast<size_t>(n));
    return path;
}

}  // namespace

ChildId startChild(const std::string& name, const ChildArgs& args) {
    const std::string program = thisProgram();
    std::vector<std::string> words{program, std::string(kChildFlag) + name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `words`, which must not change or go away before the spawn.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The driver opens its files close-on-exec: the child shares none of
    // them; the signals' pipes are inherited on purpose.
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    return pid;
}

pid_t startChild(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // The copy must not return into the test framework, so every path ends in _exit. That also
    // skips exit handlers and the flushing of output buffers copied from the parent, which would
    // otherwise be written twice.
    if (pid == 0) {
        int rc = 1;
        try {
            rc = body();
        } catch (...) {
            rc = 99;
        }
        ::_exit(rc);
    }
    return pid;
}

// Polls every 2 ms, since waitpid has no timeout of its own. A child past the deadline is killed
// and then reaped, so no zombie remains. The answer is -1 for that, for a child ended by a signal
// and for one already reaped.
int waitChild(pid_t pid, int timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void endAbruptly() {
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
}

int killChild(ChildId child) {
    ::kill(child, SIGKILL);
    // Reaps the child. If it had already exited by itself, its real exit code comes back instead
    // of -1.
    return waitChild(child);
}

Signal::Signal() {
    // These descriptors are not close-on-exec, so a spawned child has them under the same numbers,
    // and the token need only carry the numbers.
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe failed");
}

Signal::Signal(const std::string& token) {
    // Takes over the inherited descriptors: "5,6" means read from 5 and write to 6. This object
    // closes the child's copies; the parent's stay open.
    if (std::sscanf(token.c_str(), "%d,%d", &fds_[0], &fds_[1]) != 2) throw std::runtime_error("bad signal " + token);
}

Signal::~Signal() {
    ::close(fds_[0]);
    ::close(fds_[1]);
}

std::string Signal::token() const { return std::to_string(fds_[0]) + "," + std::to_string(fds_[1]); }

void Signal::post() {
    char c = 1;
    // The byte stays in the pipe until read, so a post that comes before the wait is not lost.
    if (::write(fds_[1], &c, 1) != 1) throw std::runtime_error("signal write failed");
}

bool Signal::wait(int timeoutMs) {
    pollfd p{fds_[0], POLLIN, 0};
    // Anything but one ready descriptor, a timeout or an error, gives false. The waiter holds a
    // write end itself, so the death of the other process does not end the wait early; the timeout
    // does.
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    char c;
    return ::read(fds_[0], &c, 1) == 1;
}

#endif

}  // namespace vdl::test
