// The remote service's rates: the same calls on one table, once through
// `vdl serve` on loopback (each operation a network call) and once on the
// local driver in this process, so that the difference is the cost of the
// network path per call.
//
//   remote_keyed_get: the ID put in the record, FILE_SETkk on the ID key
//                     (the key's value positions the sequence), FILE_NEXT
//                     reads the record: two calls per lookup
//   remote_scan:      FILE_SETf, then FILE_NEXT over every record: one call
//                     per record
//
// The table holds the first kRemoteRecords records of the data set (fewer
// when --records is smaller), so that a scan over the network stays short.
// A file of this process can be local again only after its remote one
// disconnects, so each run connects and disconnects around its work.
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "bench_data.h"
#include "bench_peers.h"
#include "bench_run.h"
#include "bench_temp_dir.h"
#include "vdl/codes.h"
#include "vdl/program.h"
#include "vdl/remote_client.h"
#include "vdl/runtime.h"

namespace vdl::bench {

namespace {

constexpr size_t kRemoteRecords = 5000;
constexpr intptr_t kShared = 0x42;
constexpr const char* kConnection = "29510";  // the connection property, in decimal

int32_t op(Declaration& d, uint32_t code, VdlKeyDecl* key = nullptr, intptr_t number = 0) {
    VdlSlot slots[8] = {};
    size_t n = 0;
    if (key != nullptr) slots[n++] = reinterpret_cast<VdlSlot>(key);
    slots[n] = static_cast<VdlSlot>(number);
    Vdl$Call(d.file(), code, slots, 8);
    return Vdl$ERRORCODE();
}

void expect(int32_t error, const char* operation) {
    if (error != 0) throw Skip(std::string(operation) + " failed with error " + std::to_string(error));
}

// The table, filled through the local driver, and the server serving its
// directory, for the whole run.
struct Served {
    TempDir dir;
    size_t records = 0;
    pid_t server = -1;
    int out = -1;
    std::string address, failed;

    Served() {
        driver();
        try {
            fill();
            start();
        } catch (const std::exception& e) {
            failed = e.what();
        }
    }
    ~Served() {
        vdlRemoteUninstall();
        if (server > 0) {
            kill(server, SIGTERM);
            int status = 0;
            waitpid(server, &status, 0);
        }
        if (out >= 0) close(out);
    }

    void fill() {
        records = std::min(dataset().count(), kRemoteRecords);
        Declaration d(tableDeclaration(dir.file("remote"), false));
        driver().bind(d);
        expect(op(d, FILE_CREATE), "FILE_CREATE");
        expect(op(d, FILE_OPEN, nullptr, 0x12), "FILE_OPEN");
        expect(op(d, FILE_STREAM), "FILE_STREAM");
        for (size_t i = 0; i < records; ++i) {
            std::memcpy(d.record(), dataset().record(i), kRecordSize);
            expect(op(d, FILE_ADD), "FILE_ADD");
        }
        expect(op(d, FILE_FLUSH), "FILE_FLUSH");
        expect(op(d, FILE_CLOSE), "FILE_CLOSE");
    }

    // `vdl serve` on a free loopback port, the token handed over in its
    // environment only.
    void start() {
        const std::string bytes = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                                  std::to_string(getpid());
        const std::string token = "bench-" + bytes;
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) throw Skip("no pipe for vdl serve");
        server = fork();
        if (server == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // not left behind when this process dies
            dup2(pipeEnds[1], STDOUT_FILENO);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
            setenv("VDL_REMOTE_TOKEN", token.c_str(), 1);
            execl(VDL_EXECUTABLE, "vdl", "serve", "--root", dir.path().c_str(), "--listen", "127.0.0.1:0",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeEnds[1]);
        out = pipeEnds[0];
        std::string line;
        while (line.find('\n') == std::string::npos) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) break;
            char buffer[128];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<size_t>(n));
        }
        const std::string prefix = "listening on ";
        if (line.rfind(prefix, 0) != 0) throw Skip("vdl serve did not start");
        address = line.substr(prefix.size(), line.find('\n') - prefix.size());
        VdlRemoteOptions options{token.c_str(), nullptr, 0};
        if (vdlRemoteInstall(&options) != 0) throw Skip("the remote client did not install");
    }
};

Served& served() {
    Served& s = runScoped<Served>();
    if (!s.failed.empty()) throw Skip(s.failed);
    return s;
}

// One file object on the table for one run: through the server, or local.
class Client {
public:
    explicit Client(bool remote) : remote_(remote), decl_(tableDeclaration(served().dir.file("remote"), false)) {
        driver().bind(decl_);
        if (remote_) {
            const std::string url = "vdl://" + served().address + "/remote";
            expect(call(decl_.file(), FILE_SETPROP, nullptr, {0}, {url, kConnection}).error, "connect");
        }
        expect(op(decl_, FILE_OPEN, nullptr, kShared), "FILE_OPEN");
    }
    ~Client() {
        op(decl_, FILE_CLOSE);
        if (remote_) call(decl_.file(), FILE_SETPROP, nullptr, {0}, {"", kConnection});
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    Declaration& decl() { return decl_; }

private:
    bool remote_;
    Declaration decl_;
};

void keyedGet(benchmark::State& state, bool remote) {
    const size_t records = served().records;
    Client client(remote);
    Declaration& decl = client.decl();
    VdlKeyDecl* byId = decl.key(0);
    const auto& order = dataset().lookups();
    size_t next = 0;
    for (auto _ : state) {
        size_t i = order[next++ % order.size()];
        if (i >= records) i %= records;
        std::memcpy(decl.record() + kIdOffset, dataset().record(i) + kIdOffset, 4);
        expect(op(decl, FILE_SETkk, byId), "FILE_SETkk");
        expect(op(decl, FILE_NEXT), "FILE_NEXT");
        expectRecord(decl.record(), i);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["calls_per_item"] = 2;
}

void scan(benchmark::State& state, bool remote) {
    const size_t records = served().records;
    Client client(remote);
    Declaration& decl = client.decl();
    for (auto _ : state) {
        expect(op(decl, FILE_SETf), "FILE_SETf");
        size_t count = 0;
        for (;;) {
            const int32_t error = op(decl, FILE_NEXT);
            if (error == VDL_E_END) break;
            expect(error, "FILE_NEXT");
            ++count;
        }
        if (count != records) throw Skip("the scan read " + std::to_string(count) + " records");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
    state.counters["calls_per_item"] = 1;
}

}  // namespace

void registerRemote() {
    addBenchmark("remote_keyed_get", "loopback", benchmark::kMicrosecond,
                 [](benchmark::State& state) { keyedGet(state, true); });
    addBenchmark("remote_keyed_get", "in_process", benchmark::kMicrosecond,
                 [](benchmark::State& state) { keyedGet(state, false); });
    addBenchmark("remote_scan", "loopback", benchmark::kMillisecond,
                 [](benchmark::State& state) { scan(state, true); });
    addBenchmark("remote_scan", "in_process", benchmark::kMillisecond,
                 [](benchmark::State& state) { scan(state, false); });
}

}  // namespace vdl::bench
