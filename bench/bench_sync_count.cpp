// Counts the disk syncs of every store in this process. The executable
// exports its own fsync, fdatasync, msync, syncfs and sync_file_range
// (see CMakeLists.txt), so the calls of our driver (loaded with dlopen),
// SQLite and LMDB come here first; each is counted and handed on to the C
// library's.
#include "bench_sync_count.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

namespace vdl::bench {

namespace {
std::atomic<uint64_t> syncs{0};

template <class Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

uint64_t syncCount() { return syncs.load(std::memory_order_relaxed); }

}  // namespace vdl::bench

extern "C" {

int fsync(int fd) {
    static auto real = vdl::bench::next<int (*)(int)>("fsync");
    vdl::bench::syncs.fetch_add(1, std::memory_order_relaxed);
    return real(fd);
}

int fdatasync(int fd) {
    static auto real = vdl::bench::next<int (*)(int)>("fdatasync");
    vdl::bench::syncs.fetch_add(1, std::memory_order_relaxed);
    return real(fd);
}

int msync(void* address, size_t length, int flags) {
    static auto real = vdl::bench::next<int (*)(void*, size_t, int)>("msync");
    if (flags & MS_SYNC) vdl::bench::syncs.fetch_add(1, std::memory_order_relaxed);
    return real(address, length, flags);
}

int syncfs(int fd) {
    static auto real = vdl::bench::next<int (*)(int)>("syncfs");
    vdl::bench::syncs.fetch_add(1, std::memory_order_relaxed);
    return real(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
    static auto real = vdl::bench::next<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    vdl::bench::syncs.fetch_add(1, std::memory_order_relaxed);
    return real(fd, offset, nbytes, flags);
}

}  // extern "C"
