// Per-file operation trace. A trace is enabled when a trace file is named,
// by vdl::SetTracePath or by the profile (section "VDLTRACE", key "File").
// Each operation gives one line:
//   <driver> <file name> key=<key label> op=0x<code> error=<n> time=<hundredths>
// The owner string of a file is a password and is never written. Lines are
// written with one write() each on a descriptor opened with O_APPEND, so the
// lines of several files, threads and processes sharing one trace file never
// interleave inside a line.
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "runtime_internal.h"
#include "vdl/runtime.h"

namespace {

std::mutex g_mutex;
std::string g_path;
bool g_pathSet = false;

int openTrace(const std::string& path) {
    const bool existed = vdl::platform::fileExists(path);
    const int fd = vdl::platform::openForAppending(path);
    if (fd >= 0 && !existed) vdl::platform::syncDirectoryOf(path);
    return fd;
}

void writeAll(int fd, const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a trace never fails an operation
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

namespace vdl::runtime {

std::string tracePathOverride(bool* isSet) {
    std::lock_guard<std::mutex> g(g_mutex);
    *isSet = g_pathSet;
    return g_path;
}

}  // namespace vdl::runtime

namespace vdl {

void SetTracePath(const char* path) {
    std::lock_guard<std::mutex> g(g_mutex);
    // "" switches tracing off whatever the profile says; null hands the
    // choice back to the profile.
    g_pathSet = path != nullptr;
    g_path = path != nullptr ? path : "";
}

TraceFile::TraceFile(const char* driverName, const void* /*block*/) : driverName_(driverName ? driverName : "") {
    bool isSet = false;
    std::string path = runtime::tracePathOverride(&isSet);
    if (!isSet) runtime::readProfile("VDLTRACE", "File", &path);
    if (!path.empty()) StartLogging(path.c_str());
}

TraceFile::~TraceFile() { TraceFile::Close(); }

void TraceFile::Close() {
    if (fd_ >= 0 && !lineBuffer.empty()) {
        writeAll(fd_, lineBuffer + "\n");
        lineBuffer.clear();
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    enabled = false;
}

void TraceFile::Destroy() {
    Close();
    delete this;
}

uint32_t TraceFile::StartTiming() { return _clock(); }

void TraceFile::WriteOp(const Drv_FCB* file, const Drv_KCB* key, uint32_t code, int32_t error, uint32_t timing) {
    if (fd_ < 0) return;
    char numbers[80];
    std::snprintf(numbers, sizeof numbers, " op=0x%02X error=%d time=%u", static_cast<unsigned>(code),
                  static_cast<int>(error), static_cast<unsigned>(_clock() - timing));
    std::string line = driverName_;
    line += ' ';
    line += (file != nullptr && file->fileName != nullptr) ? file->fileName : "-";
    line += " key=";
    line += (key != nullptr && key->keyLabel != nullptr) ? key->keyLabel : "-";
    line += numbers;
    line += '\n';
    writeAll(fd_, line);
}

void TraceFile::Message(const char* text, int32_t flag) {
    if (text != nullptr) lineBuffer += text;
    if (text == nullptr || flag == 1) {
        if (fd_ >= 0) writeAll(fd_, lineBuffer + "\n");
        lineBuffer.clear();
    }
}

bool TraceFile::StartLine() {
    // A number must not open a line on its own: when nothing is buffered the
    // line is begun with the driver's name.
    if (!lineBuffer.empty()) return false;
    lineBuffer = driverName_ + ": ";
    return true;
}

bool TraceFile::Logging() const { return fd_ >= 0; }

const char* TraceFile::LogName() const { return fd_ >= 0 ? path_.c_str() : nullptr; }

bool TraceFile::StartLogging(const char* path) {
    StopLogging();
    if (path == nullptr || *path == '\0') return false;
    fd_ = openTrace(path);
    path_ = fd_ >= 0 ? path : "";
    enabled = fd_ >= 0;
    return enabled;
}

void TraceFile::StopLogging() { Close(); }

}  // namespace vdl
