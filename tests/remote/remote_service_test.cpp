// The remote service end to end on loopback: `vdl serve` started as a child
// on a free port, this test program as its client through vdl_remote_client.
// The tables are filled here through the local driver before any file of
// the process connects (a local open is refused while one is connected).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "driver_fixture.h"
#include "remote/tables.grpc.pb.h"
#include "temp_dir.h"
#include "vdl/codes.h"
#include "vdl/remote_client.h"
#include "vdl/runtime.h"

namespace {

using vdl::test::declare;
using vdl::test::sampleDecl;

constexpr const char* kToken = "k3y-for-tests-only";
constexpr const char* kConnection = "29510";  // the connection property, in decimal
constexpr intptr_t kShared = 0x42;             // read and write, others may too
constexpr intptr_t kAlone = 0x12;              // read and write, others kept out

// The numbers and names of the sample rows: name order differs from number order.
const std::vector<std::pair<int, std::string>> kRows = {
    {1, "delta"}, {2, "alpha"}, {3, "echo"}, {4, "charlie"}, {5, "bravo"}};

// `vdl serve` as a child process, stopped when the object goes.
class Server {
public:
    Server(const std::string& root, const std::string& tokenFile) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // not left behind when this process dies
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(VDL_EXECUTABLE, "vdl", "serve", "--root", root.c_str(), "--listen", "127.0.0.1:0", "--token-file",
                  tokenFile.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        // "listening on 127.0.0.1:PORT"
        std::string line;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buffer[128];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<size_t>(n));
        }
        const size_t colon = line.rfind(':');
        if (line.rfind("listening on ", 0) == 0 && colon != std::string::npos)
            address_ = line.substr(13, line.find('\n') - 13);
        (void)colon;
    }
    ~Server() {
        if (pid_ > 0) {
            kill(pid_, SIGCONT);
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) close(out_);
    }
    const std::string& address() const { return address_; }
    // Stops the server (SIGSTOP) or kills it (SIGKILL), and returns once
    // it has stopped or is gone, so that no request is answered after.
    void lose(int number) {
        kill(pid_, number);
        int status = 0;
        waitpid(pid_, &status, number == SIGSTOP ? WUNTRACED : 0);
        if (number == SIGKILL) pid_ = -1;
    }
    void resume() { kill(pid_, SIGCONT); }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string address_;
};

class RemoteService : public ::testing::Test {
protected:
    void SetUp() override {
        vdl::test::driver();
        std::ofstream(tokenFile) << kToken << "\n";
        fill(root.file("ORDERS"));
        server = std::make_unique<Server>(root.path(), tokenFile);
        ASSERT_FALSE(server->address().empty()) << "vdl serve did not start";
    }
    void TearDown() override { vdlRemoteUninstall(); }

    // A table with the sample rows, made through the local driver.
    static void fill(const std::string& name) {
        auto d = declare(sampleDecl(name));
        ASSERT_EQ(vdl::call(d->file(), vdl::FILE_CREATE).error, 0);
        ASSERT_EQ(vdl::call(d->file(), vdl::FILE_OPEN, nullptr, {kAlone}).error, 0);
        for (const auto& [number, text] : kRows) {
            d->setInt("CUS:NUMBER", number);
            d->setString("CUS:NAME", text);
            d->setMemo(0, "note of " + text);
            ASSERT_EQ(vdl::call(d->file(), vdl::FILE_ADD).error, 0);
        }
        ASSERT_EQ(vdl::call(d->file(), vdl::FILE_CLOSE).error, 0);
    }

    static void install(const char* token, uint32_t deadline = 0) {
        VdlRemoteOptions options{token, nullptr, deadline};
        ASSERT_EQ(vdlRemoteInstall(&options), 0);
    }
    std::string url(const std::string& table) const { return "vdl://" + server->address() + "/" + table; }
    // A client file object (never opened locally), connected to `table`.
    std::unique_ptr<vdl::Declaration> client(const std::string& table, int32_t* error) {
        auto d = declare(sampleDecl(root.file("client-side")));
        *error = vdl::call(d->file(), vdl::FILE_SETPROP, nullptr, {0}, {url(table), kConnection}).error;
        return d;
    }
    static int32_t op(vdl::Declaration& d, uint32_t code, VdlKeyDecl* key = nullptr,
                      std::initializer_list<intptr_t> numbers = {}) {
        return vdl::call(d.file(), code, key, numbers).error;
    }
    // The numbers NEXT gives from where the sequence stands to its end.
    static std::vector<int64_t> readOn(vdl::Declaration& d, uint32_t code = vdl::FILE_NEXT) {
        std::vector<int64_t> numbers;
        while (op(d, code) == 0) numbers.push_back(d.getInt("CUS:NUMBER"));
        return numbers;
    }

    vdl::test::TempDir root, elsewhere;
    std::string tokenFile = elsewhere.file("token");
    std::unique_ptr<Server> server;
};

TEST_F(RemoteService, ReadsInKeyAndFileOrderPositionsAndRefusesWrites) {
    install(kToken);
    int32_t error = -1;
    auto a = client("ORDERS", &error);
    ASSERT_EQ(error, 0);
    ASSERT_EQ(op(*a, vdl::FILE_OPEN, nullptr, {kShared}), 0);

    // Key order, the record (and the memo) coming back into the program's buffers.
    ASSERT_EQ(op(*a, vdl::FILE_SETk, a->key(1)), 0);
    ASSERT_EQ(op(*a, vdl::FILE_NEXT), 0);
    EXPECT_EQ(a->getString("CUS:NAME"), "alpha");
    EXPECT_EQ(a->getInt("CUS:NUMBER"), 2);
    EXPECT_EQ(a->memo(0), "note of alpha");
    EXPECT_EQ(readOn(*a), (std::vector<int64_t>{5, 4, 1, 3}));
    ASSERT_EQ(op(*a, vdl::FILE_SETk, a->key(0)), 0);
    EXPECT_EQ(readOn(*a), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(op(*a, vdl::FILE_SETk, a->key(1)), 0);
    EXPECT_EQ(readOn(*a, vdl::FILE_PREV), (std::vector<int64_t>{3, 1, 4, 5, 2}));
    // File order.
    ASSERT_EQ(op(*a, vdl::FILE_SETf), 0);
    EXPECT_EQ(readOn(*a), (std::vector<int64_t>{1, 2, 3, 4, 5}));

    // A keyed read: the key's value in the record positions the sequence.
    a->setInt("CUS:NUMBER", 4);
    ASSERT_EQ(op(*a, vdl::FILE_SETkk, a->key(0)), 0);
    ASSERT_EQ(op(*a, vdl::FILE_NEXT), 0);
    EXPECT_EQ(a->getString("CUS:NAME"), "charlie");
    // A key position taken and given back, then a file position.
    auto position = vdl::call(a->file(), vdl::FILE_POSITIONk, a->key(0));
    ASSERT_EQ(position.error, 0);
    ASSERT_TRUE(position.text && !position.text->empty());
    EXPECT_EQ(readOn(*a), (std::vector<int64_t>{5}));
    ASSERT_EQ(vdl::call(a->file(), vdl::FILE_RESETk, a->key(0), {}, {*position.text}).error, 0);
    EXPECT_EQ(readOn(*a), (std::vector<int64_t>{4, 5}));
    ASSERT_EQ(op(*a, vdl::FILE_SETf), 0);
    ASSERT_EQ(op(*a, vdl::FILE_NEXT), 0);
    ASSERT_EQ(op(*a, vdl::FILE_NEXT), 0);
    auto filePosition = vdl::call(a->file(), vdl::FILE_POSITIONf);
    ASSERT_EQ(filePosition.error, 0);
    EXPECT_EQ(readOn(*a), (std::vector<int64_t>{3, 4, 5}));
    ASSERT_EQ(vdl::call(a->file(), vdl::FILE_RESETf, nullptr, {}, {filePosition.text.value_or("")}).error, 0);
    EXPECT_EQ(readOn(*a), (std::vector<int64_t>{2, 3, 4, 5}));

    // A command with an answer.
    auto send = vdl::call(a->file(), vdl::FILE_SEND, nullptr, {}, {"MAINTAINHEADERTIME"});
    EXPECT_EQ(send.error, 0);
    EXPECT_EQ(send.text.value_or("?"), "OFF");

    // Writes, holds and the rest the driver keeps from a remote file.
    for (uint32_t code : {vdl::FILE_ADD, vdl::FILE_PUT, vdl::FILE_DELETE, vdl::FILE_HOLDf, vdl::FILE_RELEASE})
        EXPECT_EQ(op(*a, code), vdl::VDL_E_NOT_SERVED) << code;
    EXPECT_EQ(op(*a, vdl::FILE_CLOSE), 0);
    EXPECT_EQ(vdl::call(a->file(), vdl::FILE_SETPROP, nullptr, {0}, {"", kConnection}).error, 0);
}

TEST_F(RemoteService, CreateThroughARemoteFileMakesTheTableAnew) {
    install(kToken);
    vdl::FileDecl mayNot = sampleDecl(root.file("client-side"));
    mayNot.attributes = 0;
    auto refused = declare(mayNot);
    ASSERT_EQ(vdl::call(refused->file(), vdl::FILE_SETPROP, nullptr, {0}, {url("ORDERS"), kConnection}).error, 0);
    EXPECT_EQ(op(*refused, vdl::FILE_CREATE), vdl::VDL_E_NO_CREATE);  // as the client's declaration says
    refused.reset();
    int32_t error = -1;
    auto a = client("ORDERS", &error);
    ASSERT_EQ(error, 0);
    ASSERT_EQ(op(*a, vdl::FILE_CREATE), 0);
    ASSERT_EQ(op(*a, vdl::FILE_OPEN, nullptr, {kShared}), 0);
    ASSERT_EQ(op(*a, vdl::FILE_SETf), 0);
    EXPECT_EQ(op(*a, vdl::FILE_NEXT), vdl::VDL_E_END);
    EXPECT_EQ(op(*a, vdl::FILE_CLOSE), 0);
}

TEST_F(RemoteService, TwoClientsOnOneTableMeetAsTwoProcesses) {
    install(kToken);
    int32_t error = -1;
    auto a = client("ORDERS", &error);
    ASSERT_EQ(error, 0);
    auto b = client("orders.dat", &error);  // the same table by another spelling
    ASSERT_EQ(error, 0);
    // Each has a declaration, and so a sequence, of its own on the server.
    ASSERT_EQ(op(*a, vdl::FILE_OPEN, nullptr, {kShared}), 0);
    ASSERT_EQ(op(*b, vdl::FILE_OPEN, nullptr, {kShared}), 0);
    ASSERT_EQ(op(*a, vdl::FILE_SETk, a->key(0)), 0);
    ASSERT_EQ(op(*b, vdl::FILE_SETk, b->key(1)), 0);
    ASSERT_EQ(op(*a, vdl::FILE_NEXT), 0);
    ASSERT_EQ(op(*b, vdl::FILE_NEXT), 0);
    EXPECT_EQ(a->getInt("CUS:NUMBER"), 1);
    EXPECT_EQ(b->getInt("CUS:NUMBER"), 2);
    EXPECT_EQ(readOn(*a), (std::vector<int64_t>{2, 3, 4, 5}));
    EXPECT_EQ(readOn(*b), (std::vector<int64_t>{5, 4, 1, 3}));
    // An open that keeps others out is refused while the other has it
    // open, and granted once it closed, as between two processes.
    ASSERT_EQ(op(*b, vdl::FILE_CLOSE), 0);
    ASSERT_EQ(op(*a, vdl::FILE_CLOSE), 0);
    ASSERT_EQ(op(*a, vdl::FILE_OPEN, nullptr, {kAlone}), 0);
    EXPECT_NE(op(*b, vdl::FILE_OPEN, nullptr, {kShared}), 0);
    ASSERT_EQ(op(*a, vdl::FILE_CLOSE), 0);
    EXPECT_EQ(op(*b, vdl::FILE_OPEN, nullptr, {kShared}), 0);
    EXPECT_EQ(op(*b, vdl::FILE_CLOSE), 0);
}

TEST_F(RemoteService, RefusesWrongTokensAndNamesOutsideTheRoot) {
    fill(elsewhere.file("SECRET"));
    ASSERT_EQ(symlink(elsewhere.path().c_str(), root.file("out").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.file("SECRET.DAT").c_str(), root.file("LINKED.DAT").c_str()), 0);
    ASSERT_EQ(mkdir(root.file("sub").c_str(), 0777), 0);
    struct Case {
        const char* token;
        std::string table;
        int32_t answer;
    };
    const std::vector<Case> cases = {
        {"not-the-token", "ORDERS", vdl::VDL_E_REMOTE_DRIVER},  // no session without the token
        {kToken, "../" + elsewhere.path().substr(elsewhere.path().rfind('/') + 1) + "/SECRET", vdl::VDL_E_REMOTE},
        {kToken, "sub/../ORDERS", vdl::VDL_E_REMOTE},             // ".." even where it would stay inside
        {kToken, elsewhere.file("SECRET"), vdl::VDL_E_REMOTE},    // absolute (vdl://host:port//tmp/...)
        {kToken, "out/SECRET", vdl::VDL_E_REMOTE},                // a directory link leading out
        {kToken, "LINKED", vdl::VDL_E_REMOTE},                    // a file link leading out
        {kToken, "MISSING", vdl::VDL_E_REMOTE},
        {kToken, "ORDERS", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        install(c.token);
        int32_t error = -1;
        auto d = client(c.table, &error);
        EXPECT_EQ(error, c.answer);
        EXPECT_EQ((d->file()->attributes2 & VDL_FO2_REMOTE) != 0, c.answer == 0);
        d.reset();
        vdlRemoteUninstall();
    }
    // A declaration that does not fit the table is refused too.
    install(kToken);
    vdl::FileDecl narrow = sampleDecl(root.file("client-side"));
    narrow.fields[1].elementSize = 10;
    auto d = declare(narrow);
    EXPECT_EQ(vdl::call(d->file(), vdl::FILE_SETPROP, nullptr, {0}, {url("ORDERS"), kConnection}).error,
              vdl::VDL_E_REMOTE);
}

// The protocol itself, as a client other than ours could speak it: a table
// is reached only with the token, through the session that connected it,
// and only with the codes the driver forwards.
TEST_F(RemoteService, ATableIsReachedOnlyThroughItsOwnSession) {
    auto stub = vdl::remote::Tables::NewStub(grpc::CreateChannel(server->address(), grpc::InsecureChannelCredentials()));
    auto context = [](const char* token) {
        auto c = std::make_unique<grpc::ClientContext>();
        if (token) c->AddMetadata("vdl-token", token);
        c->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
        return c;
    };
    auto hello = [&] {
        vdl::remote::HelloRequest request;
        request.set_driver_name("Vandrel");
        vdl::remote::HelloReply reply;
        EXPECT_TRUE(stub->Hello(context(kToken).get(), request, &reply).ok());
        return reply.session();
    };
    const std::string mine = hello(), theirs = hello();
    ASSERT_NE(mine, theirs);
    vdl::remote::ConnectRequest connect;
    connect.set_session(mine);
    connect.set_table("ORDERS");
    auto sample = declare(sampleDecl(root.file("client-side")));
    connect.set_record_length(sample->recordLength());
    connect.set_key_count(2);
    connect.add_memo_sizes(1000);
    vdl::remote::ConnectReply connected;
    ASSERT_TRUE(stub->Connect(context(kToken).get(), connect, &connected).ok());

    auto call = [&](const char* token, const std::string& session, uint64_t handle, uint32_t code,
                    vdl::remote::CallReply* reply, std::vector<std::string> strings = {}) {
        vdl::remote::CallRequest request;
        request.set_session(session);
        request.set_handle(handle);
        request.set_code(code);
        request.set_key_index(-1);
        for (const std::string& s : strings) {
            auto* t = request.add_strings();
            t->set_present(true);
            t->set_value(s);
        }
        if (code == vdl::FILE_OPEN || code == vdl::FILE_SETPROP) request.add_numbers(code == vdl::FILE_OPEN ? kShared : 0);
        return stub->Call(context(token).get(), request, reply).error_code();
    };
    vdl::remote::CallReply reply;
    EXPECT_EQ(call(nullptr, mine, connected.handle(), vdl::FILE_OPEN, &reply), grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_EQ(call("wrong", mine, connected.handle(), vdl::FILE_OPEN, &reply), grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_EQ(call(kToken, theirs, connected.handle(), vdl::FILE_OPEN, &reply), grpc::StatusCode::NOT_FOUND);
    EXPECT_EQ(call(kToken, mine, connected.handle() ^ 1, vdl::FILE_OPEN, &reply), grpc::StatusCode::NOT_FOUND);
    EXPECT_EQ(call(kToken, "no-session", connected.handle(), vdl::FILE_OPEN, &reply),
              grpc::StatusCode::FAILED_PRECONDITION);
    ASSERT_EQ(call(kToken, mine, connected.handle(), vdl::FILE_OPEN, &reply), grpc::StatusCode::OK);
    EXPECT_EQ(reply.error(), 0);
    EXPECT_EQ(reply.state_flags() & VDL_SF_OPEN, VDL_SF_OPEN);
    // Codes the driver keeps from a remote file are not run by the server either.
    for (uint32_t code : {vdl::FILE_ADD, vdl::FILE_DELETE, vdl::FILE_REMOVE, vdl::FILE_COPY, vdl::FILE_RENAME}) {
        ASSERT_EQ(call(kToken, mine, connected.handle(), code, &reply), grpc::StatusCode::OK);
        EXPECT_EQ(reply.error(), vdl::VDL_E_NOT_SERVED) << code;
    }
    // Nor properties that would name a file: the table's own, a trace file.
    for (const char* property : {"29462", "29443"}) {  // 0x7316 name, 0x7303 trace file
        ASSERT_EQ(call(kToken, mine, connected.handle(), vdl::FILE_SETPROP, &reply, {"/tmp/elsewhere", property}),
                  grpc::StatusCode::OK);
        EXPECT_EQ(reply.error(), vdl::VDL_E_ACCESS) << property;
    }
}

TEST_F(RemoteService, ALostServerAnswersWithinTheDeadline) {
    constexpr uint32_t kDeadline = 500;
    install(kToken, kDeadline);
    for (int lost : {SIGSTOP, SIGKILL}) {  // one that hangs, one that is gone
        SCOPED_TRACE(lost);
        if (lost == SIGKILL) server->resume();
        int32_t error = -1;
        auto a = client("ORDERS", &error);
        ASSERT_EQ(error, 0);
        ASSERT_EQ(op(*a, vdl::FILE_OPEN, nullptr, {kShared}), 0);
        ASSERT_EQ(op(*a, vdl::FILE_SETk, a->key(0)), 0);
        server->lose(lost);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(op(*a, vdl::FILE_NEXT), vdl::VDL_E_REMOTE);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_LT(took.count(), 2 * kDeadline);
        if (lost == SIGSTOP) {
            EXPECT_GE(took.count(), kDeadline - 50);  // it waited for the deadline, no longer
        }
        // The file object still leaves the connection when asked to.
        EXPECT_EQ(vdl::call(a->file(), vdl::FILE_SETPROP, nullptr, {0}, {"", kConnection}).error, 0);
        EXPECT_EQ(a->file()->attributes2 & VDL_FO2_REMOTE, 0);
    }
}

}  // namespace
