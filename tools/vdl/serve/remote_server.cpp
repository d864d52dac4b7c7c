/*
 * Answers gRPC calls from remote file objects by running each forwarded operation through a driver
 * loaded in this process. Hello opens a session, Connect turns a table name into a declaration
 * bound to the driver and gives out a handle, and Call runs operations on that handle. Disconnect,
 * Goodbye and the idle reaper close tables again. One mutex guards the session map and the runs
 * through the driver, so handlers on gRPC's threads take turns. runServer blocks the stop signals
 * before it builds the server and joins its two helper threads before the service goes.
 */
#include "serve/remote_server.h"

#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "driver_path.h"
#include "meta/property_numbers.h"
#include "remote/remote_common.h"
#include "remote/tables.grpc.pb.h"
#include "schema.h"
#include "table_files.h"
#include "vdl/codes.h"
#include "vdl/program.h"
#include "vdl/runtime.h"

namespace vdl::cli::serve {

using remote::CallReply;
using remote::CallRequest;

namespace {

// The file system itself resolves symbolic links and "." parts, so a path that does not exist
// gives no answer. Given a null buffer, realpath allocates the result, which is freed here once
// copied.
std::optional<std::string> realPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string answer(real);
    std::free(real);
    return answer;
}

// Both paths must already be real ones, since this compares text. The slash put after the root
// keeps neighbours out: with root /srv/data the prefix is /srv/data/, which /srv/data2/x does not
// start with. The root "/" keeps its single slash, because "//" would match no real path. The root
// itself does not count as inside.
bool insideRoot(const std::string& realRoot, const std::string& realFile) {
    const std::string prefix = realRoot == "/" ? realRoot : realRoot + "/";
    return realFile.size() > prefix.size() && realFile.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

// Checks on the text come first, then the file system is asked. The real path is what gets
// compared with the root, because a link inside the directory can lead elsewhere while its name
// looks harmless.
Resolved resolveUnderRoot(const std::string& realRoot, const std::string& name) {
    if (name.empty()) return {{}, "no table named"};
    // C calls such as realpath stop at a NUL, so they would see a shorter name than the checks
    // below do.
    if (name.find('\0') != std::string::npos) return {{}, "the name holds a NUL"};
    if (name.front() == '/' || name.front() == '\\') return {{}, "an absolute name"};
    std::string relative = name;
    // Backslashes become slashes before the scan for parts, so that a\..\b is seen as three parts
    // and refused like a/../b.
    for (char& c : relative)
        if (c == '\\') c = '/';
    // Takes the name part by part: a/../b gives the parts at 0 to 1, 2 to 4 and 5 to 6, and the
    // second is refused. A part such as "..x" passes, because a whole part is compared. After the
    // last part, start is one past the size and the loop ends.
    for (size_t start = 0; start <= relative.size();) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2) return {{}, "a name with a \"..\" part"};
        start = end + 1;
    }
    const std::string dataFile = existingDataFileName(realRoot + "/" + relative);
    const std::optional<std::string> real = realPath(dataFile);
    if (!real) return {{}, "no such table"};
    if (!insideRoot(realRoot, *real)) return {{}, "the name leads out of the served directory"};
    return {*real, {}};
}

namespace {

// The codes the server runs for a remote file: those the driver forwards.
// Anything else is answered 80, as the driver answers codes it does not
// forward, so a client cannot reach operations the driver keeps local.
bool served(uint32_t code) {
    switch (code) {
        case FILE_CLOSE: case FILE_CREATE: case FILE_NEXT: case FILE_PREV: case FILE_SETf: case FILE_OPEN:
        case FILE_OPEN2: case FILE_DESTROY: case FILE_SETk: case FILE_SETkk: case FILE_POSITIONf:
        // FILE_SETPROP is let through here by its code alone; run() then looks at the property it
        // names and may still answer VDL_E_ACCESS.
        case FILE_POSITIONk: case FILE_RESETf: case FILE_RESETk: case FILE_SEND: case FILE_SETPROP:
            return true;
        default:
            return false;
    }
}

// Properties that name files or hand the file to another driver would let
// a client reach past the served directory or the server's own binding.
bool propertyRefused(int32_t property, int64_t number) {
    namespace p = vdl::meta::prop;
    if (property == 0x7346) return true;  // the connection itself
    // With number 0 these four properties are refused, with a negative number just the name, and
    // with a positive one none beyond the test above.
    if (number == 0)
        return property == p::kTraceFile || property == p::kName || property == p::kDriverName ||
               property == p::kDriverNumber;
    return number < 0 && property == p::kName;  // a memo's file name
}

// One table a client connected: its own declaration, bound to the driver.
struct ServedTable {
    std::string name;  // as the client gave it, for messages
    // Null from the creation in Connect until the layout has been read; drop() accepts that state.
    std::unique_ptr<Declaration> decl;
};

struct Session {
    // Keyed by the random handle Connect gives out, which is not 0.
    std::map<uint64_t, std::unique_ptr<ServedTable>> tables;
    // Renewed by find(). The steady clock is used so that setting the system's time neither ends a
    // session early nor keeps it longer.
    std::chrono::steady_clock::time_point lastUse = std::chrono::steady_clock::now();
};

// Both limits are tested before an entry is added, so a session can hold 256 tables and the next
// Connect is refused. Together they bound the server at 256 * 1024 = 262144 tables.
constexpr size_t kMaxTablesPerSession = 256;
constexpr size_t kMaxSessions = 1024;

void log(const std::string& text) { fmt::print(stderr, "vdl serve: {}\n", text); }

// gRPC may run these handlers on several threads at once. Each one checks the token first, then
// takes the lock, then looks up what the request names; keep that order in a new handler.
class TablesService final : public remote::Tables::Service {
public:
    // realRoot must have come through realPath(), since insideRoot() compares it with real paths
    // as text.
    TablesService(std::string realRoot, std::string token, std::unique_ptr<Driver> driver)
        : root_(std::move(realRoot)), token_(std::move(token)), driver_(std::move(driver)) {}

    // The body runs before the members are destroyed, so the tables are closed while the driver is
    // still loaded.
    ~TablesService() override { endAll(); }

    grpc::Status Hello(grpc::ServerContext* context, const remote::HelloRequest* request,
                       remote::HelloReply* reply) override {
        if (!authenticated(*context)) return unauthenticated();
        if (request->driver_name() != driver_->name())
            return {grpc::StatusCode::INVALID_ARGUMENT, "this server runs another driver"};
        // The checks above read only what is fixed at construction, so the lock can wait until the
        // session map is touched.
        std::lock_guard<std::mutex> lock(mutex_);
        if (sessions_.size() >= kMaxSessions) return {grpc::StatusCode::RESOURCE_EXHAUSTED, "too many sessions"};
        std::string id;
        // An id already in use is drawn again; otherwise the assignment below would replace
        // another client's session and its open tables.
        do id = remote::randomBytes(16);
        while (sessions_.count(id));
        sessions_[id] = std::make_unique<Session>();
        reply->set_session(id);
        return grpc::Status::OK;
    }

    // The stored structure is read and compared with what the client declared before the driver
    // sees the table. Every refusal returns before a handle exists, and the unique_ptr then frees
    // the half-made table.
    grpc::Status Connect(grpc::ServerContext* context, const remote::ConnectRequest* request,
                         remote::ConnectReply* reply) override {
        if (!authenticated(*context)) return unauthenticated();
        std::lock_guard<std::mutex> lock(mutex_);
        Session* session = find(request->session());
        if (!session) return noSession();
        if (session->tables.size() >= kMaxTablesPerSession)
            return {grpc::StatusCode::RESOURCE_EXHAUSTED, "too many tables in one session"};
        const Resolved resolved = resolveUnderRoot(root_, request->table());
        if (!resolved.refusal.empty()) {
            log(fmt::format("refused table {}: {}", quotedText(request->table()), resolved.refusal));
            return {grpc::StatusCode::PERMISSION_DENIED, resolved.refusal};
        }
        auto table = std::make_unique<ServedTable>();
        table->name = request->table();
        try {
            requireDataFile(resolved.dataFile);
            const TableLayout layout = readLayout(resolved.dataFile, "");
            // The key and memo files are opened by the names the driver
            // composes beside the data file: those may not lead out either.
            std::vector<std::string> companions;
            for (const StoredKey& k : layout.keys)
                if (k.fileFound) companions.push_back(k.file);
            if (!layout.memoName.empty()) companions.push_back(memoFileName(resolved.dataFile));
            for (const std::string& c : companions) {
                const std::optional<std::string> real = realPath(c);
                if (real && !insideRoot(root_, *real)) {
                    log(fmt::format("refused table {}: a file of it leads out of the served directory",
                                    quotedText(request->table())));
                    return {grpc::StatusCode::PERMISSION_DENIED, "a file of the table leads out of the served directory"};
                }
            }
            // The declaration comes from the table's stored structure, not from the client; the
            // request adds no more than the wish for the create attribute.
            const TableSchema schema = schemaOf(layout, "");
            table->decl = std::make_unique<Declaration>(fileDeclFor(schema, resolved.dataFile, request->may_create(), nullptr));
        } catch (const std::exception& e) {
            return {grpc::StatusCode::NOT_FOUND, e.what()};
        }
        Declaration& decl = *table->decl;
        // run() copies the client's record and memo buffers byte for byte into this declaration's,
        // so lengths and counts must agree before any Call is let through.
        bool fits = decl.recordLength() == request->record_length() && decl.keyCount() == request->key_count() &&
                    decl.memoCount() == static_cast<size_t>(request->memo_sizes_size());
        // Testing fits in the loop condition matters: when the memo counts differ it is already
        // false, and memo_sizes() is not read at an index the request lacks.
        for (size_t i = 0; fits && i < decl.memoCount(); ++i) {
            const uint32_t size = decl.memoDecl(i)->size;
            fits = size == request->memo_sizes(static_cast<int>(i));
        }
        if (!fits)
            return {grpc::StatusCode::INVALID_ARGUMENT, "the declaration does not match the table's structure"};
        driver_->bind(decl);
        uint64_t handle = 0;
        // Draws again on 0 and on a handle this session already has. Two sessions may share a
        // number, since Call looks up the session first.
        do {
            const std::string bytes = remote::randomBytes(8);
            std::memcpy(&handle, bytes.data(), sizeof handle);
        } while (handle == 0 || session->tables.count(handle));
        session->tables[handle] = std::move(table);
        reply->set_handle(handle);
        return grpc::Status::OK;
    }

    grpc::Status Call(grpc::ServerContext* context, const CallRequest* request, CallReply* reply) override {
        if (!authenticated(*context)) return unauthenticated();
        // One operation at a time: the runtime's error state is the
        // process's, and every operation ends with the locks it took
        // released, so no client waits on another's call.
        std::lock_guard<std::mutex> lock(mutex_);
        Session* session = find(request->session());
        if (!session) return noSession();
        auto found = session->tables.find(request->handle());
        if (found == session->tables.end()) return {grpc::StatusCode::NOT_FOUND, "no such table connected"};
        // The status stays OK even when the operation fails: its error code travels in the reply,
        // while a gRPC status tells of a bad token, session or handle.
        run(*found->second->decl, *request, *reply);
        return grpc::Status::OK;
    }

    grpc::Status Disconnect(grpc::ServerContext* context, const remote::DisconnectRequest* request,
                            remote::DisconnectReply*) override {
        if (!authenticated(*context)) return unauthenticated();
        std::lock_guard<std::mutex> lock(mutex_);
        Session* session = find(request->session());
        if (!session) return noSession();
        auto found = session->tables.find(request->handle());
        if (found == session->tables.end()) return {grpc::StatusCode::NOT_FOUND, "no such table connected"};
        drop(*found->second);
        session->tables.erase(found);
        return grpc::Status::OK;
    }

    grpc::Status Goodbye(grpc::ServerContext* context, const remote::GoodbyeRequest* request,
                         remote::GoodbyeReply*) override {
        if (!authenticated(*context)) return unauthenticated();
        std::lock_guard<std::mutex> lock(mutex_);
        // Looks the session up directly, not with find(), because erasing needs the iterator and a
        // session about to go needs no new lastUse.
        auto found = sessions_.find(request->session());
        if (found == sessions_.end()) return noSession();
        for (auto& [handle, table] : found->second->tables) drop(*table);
        sessions_.erase(found);
        return grpc::Status::OK;
    }

    // Ends the sessions nobody used for `idle`.
    void endIdle(std::chrono::steady_clock::duration idle) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            // With idle at 3600 seconds, a session last used 3599 seconds ago stays and one at
            // exactly 3600 goes. Since Call holds the same lock, no operation is running on a
            // table dropped here.
            if (now - it->second->lastUse < idle) {
                ++it;
                continue;
            }
            for (auto& [handle, table] : it->second->tables) drop(*table);
            // erase() gives the next position, so the iterator is stepped only in the branch that
            // keeps a session.
            it = sessions_.erase(it);
        }
    }

    // May run twice: runServer calls it and so does the destructor, and the second time the map is
    // empty.
    void endAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [id, session] : sessions_)
            for (auto& [handle, table] : session->tables) drop(*table);
        sessions_.clear();
    }

private:
    bool authenticated(const grpc::ServerContext& context) const {
        const auto& metadata = context.client_metadata();
        const auto found = metadata.find(remote::kTokenMetadata);
        if (found == metadata.end()) return false;
        // The metadata value is not NUL-terminated, so its length goes along with the pointer.
        return remote::sameToken(std::string_view(found->second.data(), found->second.size()), token_);
    }
    static grpc::Status unauthenticated() { return {grpc::StatusCode::UNAUTHENTICATED, "not authenticated"}; }
    // The client's session ended here (idle, or the server was restarted).
    static grpc::Status noSession() { return {grpc::StatusCode::FAILED_PRECONDITION, "no such session"}; }

    // The caller must hold mutex_ and may use the pointer only while it does, because endIdle()
    // can erase the session afterwards. Any lookup counts as a use, even when the handle in the
    // request turns out to be unknown.
    Session* find(const std::string& id) {
        auto found = sessions_.find(id);
        if (found == sessions_.end()) return nullptr;
        found->second->lastUse = std::chrono::steady_clock::now();
        return found->second.get();
    }

    // A table goes: closed when open, then its declaration (and with it
    // the driver's blocks) destroyed.
    static void drop(ServedTable& table) {
        if (!table.decl) return;
        fileObject* file = table.decl->file();
        // Without a block there are no state flags to read, and no close is sent.
        if (file->block) {
            const uint32_t flags = file->block->stateFlags;
            if (flags & VDL_SF_OPEN) call(file, FILE_CLOSE);
        }
        // The file object belongs to the declaration, so the close above has to come first.
        table.decl.reset();
    }

    // Runs one operation: the client's buffers are copied in, the arguments put in slots and on
    // the string stack, the driver called, and the buffers and state copied back. The caller holds
    // mutex_. A refusal before the call sets just the error and leaves the buffers untouched.
    void run(Declaration& decl, const CallRequest& request, CallReply& reply) {
        const uint32_t code = request.code();
        fileObject* file = decl.file();
        reply.set_error(0);
        if (!served(code)) {
            reply.set_error(VDL_E_NOT_SERVED);
            return;
        }
        VdlKeyDecl* key = nullptr;
        // A negative index means the operation names no key.
        if (request.key_index() >= 0) {
            key = decl.key(static_cast<size_t>(request.key_index()));
            if (!key) {
                reply.set_error(VDL_E_NO_KEY_BLOCK);
                return;
            }
        }
        if (code == FILE_SETPROP) {
            // The property arrives as decimal text in the second string. A missing one counts as
            // 0, and so does text that does not start with a number.
            const int32_t property = request.strings_size() > 1 ? std::atoi(request.strings(1).value().c_str()) : 0;
            const int64_t number = request.numbers_size() > 0 ? request.numbers(0) : 0;
            if (propertyRefused(property, static_cast<int32_t>(number))) {
                reply.set_error(VDL_E_ACCESS);
                return;
            }
        }
        // The program's buffers as the client has them.
        if (request.record().size() == decl.recordLength() && decl.recordLength() > 0)
            std::memcpy(decl.record(), request.record().data(), decl.recordLength());
        // A memo whose length differs from the declared size is passed over, so the server's
        // buffer keeps what it held; the same goes for the record above.
        for (size_t i = 0; i < decl.memoCount() && i < static_cast<size_t>(request.memos_size()); ++i) {
            char* const buffer = decl.memoDecl(i)->buffer;  // packed: read by value
            const size_t size = decl.memoDecl(i)->size;
            const std::string& text = request.memos(static_cast<int>(i));
            if (buffer && text.size() == size) std::memcpy(buffer, text.data(), size);
        }

        // The key comes first, then what the code calls for. Pointers mean nothing in another
        // process, so the thread and key slots are filled with this server's own.
        std::vector<VdlSlot> slots;
        if (key) slots.push_back(reinterpret_cast<VdlSlot>(key));
        if (code == FILE_DESTROY) {
            slots.push_back(reinterpret_cast<VdlSlot>(Vdl$THREAD()));  // this thread, not the client's
        } else if (code == FILE_SETkk) {
            slots.push_back(reinterpret_cast<VdlSlot>(key));  // the key's own value positions it
        } else {
            for (int64_t n : request.numbers()) slots.push_back(static_cast<VdlSlot>(n));
        }
        // Remembered so that strings the call leaves behind can be told from what lay on the stack
        // before.
        const uint32_t depth = Vdl$StackDepth();
        // Pushed last to first, so strings(0) ends on top: for "a", "b" the b is pushed first. An
        // absent string goes as a null, which differs from an empty one.
        for (int i = request.strings_size() - 1; i >= 0; --i) {
            const remote::Text& t = request.strings(i);
            if (t.present())
                Vdl$PushString(t.value().data(), static_cast<uint32_t>(t.value().size()));
            else
                Vdl$PushNull();
        }
        Vdl$Call(file, code, slots.data(), slots.size());
        // Taken right after the call, before the string calls below use the same runtime.
        reply.set_error(Vdl$ERRORCODE());
        // A deeper stack means the operation answered a string. The top one becomes the reply's
        // text and any others are popped and thrown away. has_text is set even for a null address,
        // so the client can tell an empty answer from none.
        if (Vdl$StackDepth() > depth) {
            const char* address = nullptr;
            uint32_t length = 0;
            Vdl$PopTemp(&address, &length);
            reply.set_has_text(true);
            if (address) reply.set_text(address, length);
            Vdl$freestr(address);
        }
        while (Vdl$StackDepth() > depth) (void)popString();

        // The buffers go back whether or not the operation set an error.
        if (decl.recordLength() > 0) reply.set_record(decl.record(), decl.recordLength());
        for (size_t i = 0; i < decl.memoCount(); ++i) {
            const char* const buffer = decl.memoDecl(i)->buffer;
            const size_t size = decl.memoDecl(i)->size;
            reply.add_memos(buffer ? std::string(buffer, size) : std::string());
        }
        if (file->block) {
            const uint32_t flags = file->block->stateFlags;
            reply.set_state_flags(flags);
        }
    }

    const std::string root_;
    const std::string token_;
    // Declared before sessions_, so it is destroyed after it: members go in reverse order, and the
    // declarations bound to the driver must go first.
    std::unique_ptr<Driver> driver_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Session>> sessions_;
};

}  // namespace

// Settings are checked and the driver loaded before the port is opened, so a bad option throws
// while nothing is running yet.
int runServer(const ServeOptions& options, const std::function<void(const std::string&)>& listening) {
    const std::optional<std::string> root = realPath(options.root);
    if (!root || !_drv_PathIsDirectory(root->c_str()))
        throw std::runtime_error(fmt::format("{}: not a directory", options.root));
    if (options.token.empty()) throw std::runtime_error("no token: give --token-file or set VDL_REMOTE_TOKEN");
    const std::string path = driverPath(options.driver);
    std::string error;
    std::unique_ptr<Driver> driver = Driver::load(path, &error);
    if (!driver) throw std::runtime_error(fmt::format("cannot load the driver {}: {}", path, error));

    // SIGINT and SIGTERM are taken by one thread; every other thread,
    // gRPC's included, inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Declared before the server, so it outlives it; the server holds just a pointer to the
    // service.
    TablesService service(*root, options.token, std::move(driver));
    grpc::ServerBuilder builder;
    // Stays 0 when the address cannot be bound, which the test after BuildAndStart relies on.
    int port = 0;
    builder.AddListeningPort(options.listen, grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server || port == 0) throw std::runtime_error(fmt::format("cannot listen on {}", options.listen));
    // Puts the bound port in place of the one asked for: host:0 is told as host:50123 when that
    // port was chosen. The search runs from the end because an IPv6 host has colons of its own.
    const size_t colon = options.listen.rfind(':');
    listening(options.listen.substr(0, colon) + ":" + std::to_string(port));

    std::mutex stopMutex;
    std::condition_variable stopped;
    bool stopping = false;
    // sigwait takes the signal on an ordinary thread, where Shutdown and a mutex may be used; a
    // signal handler could use neither. Running calls get two seconds before they are cancelled.
    std::thread signals([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
        std::lock_guard<std::mutex> lock(stopMutex);
        stopping = true;
        stopped.notify_all();
    });
    // idleSeconds may be a fraction such as 0.5, so it is converted from double to the clock's own
    // ticks.
    const auto idle = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options.idleSeconds));
    // wait_for answers the value of stopping: false after each second without a stop, which runs
    // endIdle(), and true at the end. A session can thus outlast its limit by about a second.
    std::thread reaper([&] {
        std::unique_lock<std::mutex> lock(stopMutex);
        while (!stopped.wait_for(lock, std::chrono::seconds(1), [&] { return stopping; })) service.endIdle(idle);
    });
    // Returns once the signal thread has called Shutdown. Both threads use locals of this function
    // by reference, so they are joined before it returns.
    server->Wait();
    signals.join();
    reaper.join();
    service.endAll();
    return 0;
}

}  // namespace vdl::cli::serve
