// The runtime's remote service over gRPC: the four addresses the driver
// calls for a remote file, reaching tables that `vdl serve` serves.
//
// A remote driver stands for one connection string: a channel to the
// server and a session started with the token. A remote file stands for
// one file object on it: the server's handle of the table it declared for
// that file object. Both are made on first use and kept, so the driver's
// look-up on every call costs no network call; only the operations
// themselves go over the network, each with a deadline.
#include "vdl/remote_client.h"

#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "remote/remote_common.h"
#include "remote/tables.grpc.pb.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::remote {

namespace {

constexpr uint32_t kDefaultDeadlineMilliseconds = 5000;

struct RemoteDriver {
    Endpoint endpoint;
    std::string driverName;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<Tables::Stub> stub;
    std::string session;
};

struct RemoteFile {
    RemoteDriver* driver = nullptr;
    fileObject* file = nullptr;
    uint64_t handle = 0;
};

struct ClientState {
    std::mutex mutex;
    std::string token;
    std::chrono::milliseconds deadline{kDefaultDeadlineMilliseconds};
    std::map<std::string, std::unique_ptr<RemoteDriver>> drivers;  // by driver name and connection string
    std::map<std::pair<RemoteDriver*, fileObject*>, std::unique_ptr<RemoteFile>> files;
};

ClientState& state() {
    static ClientState* s = new ClientState;  // lives as long as the process: calls may come at exit
    return *s;
}

// A context carrying the token and the deadline.
std::unique_ptr<grpc::ClientContext> context() {
    ClientState& s = state();
    auto c = std::make_unique<grpc::ClientContext>();
    c->AddMetadata(kTokenMetadata, s.token);
    c->set_deadline(std::chrono::system_clock::now() + s.deadline);
    return c;
}

// A string popped off the runtime's stack; nullopt for a null string.
std::optional<std::string> popText() {
    const char* address = nullptr;
    uint32_t length = 0;
    Vdl$PopTemp(&address, &length);
    if (!address) return std::nullopt;
    std::string text(address, length);
    Vdl$freestr(address);
    return text;
}

bool startSession(RemoteDriver& d) {
    HelloRequest request;
    request.set_driver_name(d.driverName);
    HelloReply reply;
    if (!d.stub->Hello(context().get(), request, &reply).ok()) return false;
    d.session = reply.session();
    return !d.session.empty();
}

std::optional<uint64_t> connectTable(RemoteDriver& d, const fileObject* file) {
    ConnectRequest request;
    request.set_session(d.session);
    request.set_table(d.endpoint.table);
    const uint32_t recordLength = file->recordLength;
    const uint32_t keyCount = file->keyCount;
    const VdlMemoDecl* const memos = file->memos;
    const uint32_t memoCount = memos ? file->memoCount : 0;
    request.set_record_length(recordLength);
    request.set_key_count(keyCount);
    request.set_may_create((file->attributes & VDL_FO_CREATE) != 0);
    for (uint32_t i = 0; i < memoCount; ++i) {
        const uint32_t size = memos[i].size;
        request.add_memo_sizes(size);
    }
    ConnectReply reply;
    grpc::Status status = d.stub->Connect(context().get(), request, &reply);
    if (status.error_code() == grpc::StatusCode::FAILED_PRECONDITION && startSession(d)) {
        // The server no longer knows the session (it was restarted): one new one.
        request.set_session(d.session);
        reply.Clear();
        status = d.stub->Connect(context().get(), request, &reply);
    }
    if (!status.ok()) return std::nullopt;
    return reply.handle();
}

void* findRemoteDriver() {
    const std::optional<std::string> connection = popText();
    const std::optional<std::string> driverName = popText();
    if (!connection || !driverName) return nullptr;
    const std::optional<Endpoint> endpoint = parseConnection(*connection);
    if (!endpoint) return nullptr;
    ClientState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string key = *driverName + '\n' + *connection;
    if (auto found = s.drivers.find(key); found != s.drivers.end()) return found->second.get();
    auto d = std::make_unique<RemoteDriver>();
    d->endpoint = *endpoint;
    d->driverName = *driverName;
    d->channel = grpc::CreateChannel(endpoint->address, grpc::InsecureChannelCredentials());
    d->stub = Tables::NewStub(d->channel);
    if (!startSession(*d)) return nullptr;
    RemoteDriver* answer = d.get();
    s.drivers.emplace(std::move(key), std::move(d));
    return answer;
}

void* findRemoteFile(void* driver, fileObject* file, int32_t) {
    if (!driver || !file) return nullptr;
    ClientState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto* d = static_cast<RemoteDriver*>(driver);
    const auto key = std::make_pair(d, file);
    if (auto found = s.files.find(key); found != s.files.end()) return found->second.get();
    const std::optional<uint64_t> handle = connectTable(*d, file);
    if (!handle) return nullptr;
    auto f = std::make_unique<RemoteFile>(RemoteFile{d, file, *handle});
    RemoteFile* answer = f.get();
    s.files.emplace(key, std::move(f));
    return answer;
}

void destroyRemoteFile(void* driver, fileObject* file, int32_t) {
    ClientState& s = state();
    std::unique_ptr<RemoteFile> gone;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto found = s.files.find(std::make_pair(static_cast<RemoteDriver*>(driver), file));
        if (found == s.files.end()) return;
        gone = std::move(found->second);
        s.files.erase(found);
    }
    // The server is told when it can be; a lost server dropped the table anyway.
    DisconnectRequest request;
    request.set_session(gone->driver->session);
    request.set_handle(gone->handle);
    DisconnectReply reply;
    (void)gone->driver->stub->Disconnect(context().get(), request, &reply);
}

char* heapCopy(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void addText(CallRequest& request, const char* address, size_t length) {
    Text* text = request.add_strings();
    text->set_present(address != nullptr);
    if (address) text->set_value(address, length);
}

// The further arguments of each code the driver forwards (the list beside
// the driver's forwarding); a code not listed is answered 80 without a
// network call, since its arguments are unknown here.
int32_t callRemoteFile(void* remote, uint32_t code, ...) {
    auto* f = static_cast<RemoteFile*>(remote);
    if (!f) return VDL_E_REMOTE;
    CallRequest request;
    request.set_session(f->driver->session);
    request.set_handle(f->handle);
    request.set_code(code);
    request.set_key_index(-1);
    char** textOut = nullptr;
    uint32_t* lengthOut = nullptr;
    uint32_t* flagsOut = nullptr;
    va_list ap;
    va_start(ap, code);
    switch (code) {
        case FILE_CLOSE: case FILE_CREATE: case FILE_NEXT: case FILE_PREV: case FILE_SETf:
            break;
        case FILE_OPEN: case FILE_OPEN2: case FILE_DESTROY:
            request.add_numbers(va_arg(ap, uint32_t));
            break;
        case FILE_SETk: case FILE_SETkk:
            request.set_key_index(va_arg(ap, int32_t));
            break;
        case FILE_POSITIONf: case FILE_POSITIONk: {
            const int32_t key = va_arg(ap, int32_t);
            if (code == FILE_POSITIONk) request.set_key_index(key);
            textOut = va_arg(ap, char**);
            lengthOut = va_arg(ap, uint32_t*);
            break;
        }
        case FILE_RESETf: case FILE_RESETk: {
            const int32_t key = va_arg(ap, int32_t);
            if (code == FILE_RESETk) request.set_key_index(key);
            const char* position = va_arg(ap, const char*);
            const uint32_t length = va_arg(ap, uint32_t);
            addText(request, position, length);
            break;
        }
        case FILE_SEND: {
            const char* command = va_arg(ap, const char*);
            (void)va_arg(ap, int32_t);
            textOut = va_arg(ap, char**);
            lengthOut = va_arg(ap, uint32_t*);
            addText(request, command, command ? std::strlen(command) : 0);
            break;
        }
        case FILE_SETPROP: {
            (void)va_arg(ap, int32_t);  // the property number; the server reads it from the text
            request.add_numbers(va_arg(ap, uint32_t));
            flagsOut = va_arg(ap, uint32_t*);
            // The driver pushed the value and then the property.
            const std::optional<std::string> property = popText();
            const std::optional<std::string> value = popText();
            addText(request, value ? value->data() : nullptr, value ? value->size() : 0);
            addText(request, property ? property->data() : nullptr, property ? property->size() : 0);
            break;
        }
        default:
            va_end(ap);
            return VDL_E_NOT_SERVED;
    }
    va_end(ap);
    if (textOut) *textOut = nullptr;
    if (lengthOut) *lengthOut = 0;

    // The runtime's objects are packed: their fields are read by value.
    fileObject* file = f->file;
    uint8_t* const record = file->recordBuffer;
    const size_t recordLength = file->recordLength;
    VdlMemoDecl* const memos = file->memos;
    const uint32_t memoCount = memos ? file->memoCount : 0;
    if (record) request.set_record(std::string(reinterpret_cast<const char*>(record), recordLength));
    for (uint32_t i = 0; i < memoCount; ++i) {
        char* const buffer = memos[i].buffer;
        const size_t size = memos[i].size;
        request.add_memos(buffer ? std::string(buffer, size) : std::string());
    }

    CallReply reply;
    if (!f->driver->stub->Call(context().get(), request, &reply).ok()) return VDL_E_REMOTE;

    if (record && !reply.record().empty())
        std::memcpy(record, reply.record().data(), std::min(reply.record().size(), recordLength));
    for (uint32_t i = 0; i < memoCount && i < static_cast<uint32_t>(reply.memos_size()); ++i) {
        char* const buffer = memos[i].buffer;
        const size_t size = memos[i].size;
        const std::string& text = reply.memos(static_cast<int>(i));
        if (buffer && !text.empty()) std::memcpy(buffer, text.data(), std::min(text.size(), size));
    }
    if (textOut && reply.has_text()) {
        *textOut = heapCopy(reply.text());
        if (!*textOut) return VDL_E_NO_MEMORY;
        *lengthOut = static_cast<uint32_t>(reply.text().size());
    }
    if (flagsOut) *flagsOut = reply.state_flags();
    return reply.error();
}

void endSessions() {
    ClientState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.files.clear();
    for (auto& [key, d] : s.drivers) {
        GoodbyeRequest request;
        request.set_session(d->session);
        GoodbyeReply reply;
        (void)d->stub->Goodbye(context().get(), request, &reply);
    }
    s.drivers.clear();
}

}  // namespace

}  // namespace vdl::remote

extern "C" int32_t vdlRemoteInstall(const VdlRemoteOptions* options) {
    using namespace vdl::remote;
    std::optional<std::string> token;
    if (options && options->token && *options->token) token = std::string(options->token);
    else if (options && options->tokenFile) token = readTokenFile(options->tokenFile);
    else token = tokenFromEnvironment();
    if (!token) return -1;
    {
        ClientState& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.token = *token;
        const uint32_t ms = options && options->deadlineMilliseconds ? options->deadlineMilliseconds
                                                                     : kDefaultDeadlineMilliseconds;
        s.deadline = std::chrono::milliseconds(ms);
    }
    _FindRemoteDriver = &findRemoteDriver;
    _FindRemoteFile = &findRemoteFile;
    _CallRemoteFile = &callRemoteFile;
    _DestroyRemoteFile = &destroyRemoteFile;
    return 0;
}

extern "C" void vdlRemoteUninstall(void) {
    using namespace vdl::remote;
    _FindRemoteDriver = nullptr;
    _FindRemoteFile = nullptr;
    _CallRemoteFile = nullptr;
    _DestroyRemoteFile = nullptr;
    endSessions();
}
