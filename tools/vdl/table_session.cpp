/*
 * Runs table operations through a driver library loaded at run time and turns error codes into
 * messages or exceptions. A session loads its driver on construction, then needs declare before
 * create or open, because run dereferences the declaration built there. Calls made through run
 * throw DriverError for an error the caller did not allow. A list shared by the sessions holds
 * each driver's failure query, so that errorText can prefer the system's own account of a failure
 * to the fixed wording.
 */
#include "table_session.h"

#include <dlfcn.h>

#include <fmt/core.h>

#include "driver_path.h"
#include "os_failure_text.h"

namespace vdl::cli {

namespace {

// The failure queries of the drivers that sessions loaded, latest last; a
// session takes its own out before its driver goes away.
struct FailureQuery {
    // Serves only as an identity to compare when the entry is removed; it is not dereferenced.
    const TableSession* session;
    VdlOsFailureFn query;
};

// Returns a reference to one list, built on first use, so that additions and removals reach the
// same entries.
std::vector<FailureQuery>& failureQueries() {
    static std::vector<FailureQuery> queries;
    return queries;
}

// The query the driver library at `path`, loaded already, exports; null
// for a driver without one.
VdlOsFailureFn failureQueryOf(const std::string& path) {
    // RTLD_NOLOAD gives a handle only if the library is already in the process, but that handle
    // still counts as a reference, hence the dlclose below.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    auto query = reinterpret_cast<VdlOsFailureFn>(::dlsym(handle, VDL_OS_FAILURE_EXPORT));
    ::dlclose(handle);  // the session's own load keeps the library
    // Valid only while the session's driver stays loaded, which is why the destructor removes the
    // entry.
    return query;
}

}  // namespace

// Asks the latest session still alive. If its driver exports no query the answer is nothing, even
// when an older session has one.
std::optional<VdlOsFailure> driverFailure(int32_t code) {
    const std::vector<FailureQuery>& queries = failureQueries();
    if (queries.empty() || queries.back().query == nullptr) return std::nullopt;
    VdlOsFailure failure{};
    // A zero return means there is no failure to report; a reported one still counts only if it
    // accounts for this code.
    if (queries.back().query(&failure) == 0 || !failureExplains(code, failure)) return std::nullopt;
    return failure;
}

const char* operationName(uint32_t code) {
    switch (code) {
// Each use becomes a case returning its own spelling, so FILE_ADD yields "FILE_ADD". Two names
// with the same value would not compile.
#define VDL_OP(name) \
    case vdl::name:  \
        return #name;
        VDL_OP(FILE_ADD) VDL_OP(FILE_BOF) VDL_OP(FILE_BUILD) VDL_OP(FILE_APPEND) VDL_OP(FILE_BUILDINDEX)
        VDL_OP(FILE_BUILDKEY) VDL_OP(FILE_CLOSE) VDL_OP(FILE_COMMIT) VDL_OP(FILE_COPY) VDL_OP(FILE_CREATE)
        VDL_OP(FILE_DELETE) VDL_OP(FILE_DUPLICATEf) VDL_OP(FILE_EMPTY) VDL_OP(FILE_EOF) VDL_OP(FILE_GETk)
        VDL_OP(FILE_GETfl) VDL_OP(FILE_GETkl) VDL_OP(FILE_HOLDf) VDL_OP(FILE_HOLDfi) VDL_OP(FILE_LOCKf)
        VDL_OP(FILE_LOCKfi) VDL_OP(FILE_LOGOUT) VDL_OP(FILE_NAME) VDL_OP(FILE_NEXT) VDL_OP(FILE_OPEN)
        VDL_OP(FILE_PACK) VDL_OP(FILE_POINTERf) VDL_OP(FILE_POINTERk) VDL_OP(FILE_FLUSH) VDL_OP(FILE_PUT)
        VDL_OP(FILE_PREV) VDL_OP(FILE_RECORDSf) VDL_OP(FILE_RECORDSk) VDL_OP(FILE_RELEASE) VDL_OP(FILE_REMOVE)
        VDL_OP(FILE_RENAME) VDL_OP(FILE_ROLLBACK) VDL_OP(FILE_SETf) VDL_OP(FILE_SETfk) VDL_OP(FILE_SETfl)
        VDL_OP(FILE_SETk) VDL_OP(FILE_SETkk) VDL_OP(FILE_SETkl) VDL_OP(FILE_SETkkl) VDL_OP(FILE_OPEN2)
        VDL_OP(FILE_SKIP) VDL_OP(FILE_UNLOCK) VDL_OP(FILE_BYTES) VDL_OP(FILE_PUTfl) VDL_OP(FILE_STREAM)
        VDL_OP(FILE_DUPLICATEk) VDL_OP(FILE_WATCH) VDL_OP(FILE_SEND) VDL_OP(FILE_POSITIONf)
        VDL_OP(FILE_POSITIONk) VDL_OP(FILE_RESETf) VDL_OP(FILE_RESETk) VDL_OP(FILE_SKIPMEMO)
        VDL_OP(FILE_REGETf) VDL_OP(FILE_REGETk) VDL_OP(FILE_SETPROP) VDL_OP(FILE_GETPROP) VDL_OP(KEY_SETPROP)
        VDL_OP(KEY_GETPROP) VDL_OP(FILE_SAVESTATE) VDL_OP(FILE_RESTORESTATE) VDL_OP(FILE_FREESTATE)
#undef VDL_OP
        default:
            return "?";
    }
}

std::string errorText(int32_t code) {
    if (std::optional<VdlOsFailure> failure = driverFailure(code)) return failureText(code, *failure);
    const char* text = nullptr;
    switch (code) {
        case VDL_E_NO_FILE: text = "no such file"; break;
        case VDL_E_ACCESS: text = "access denied"; break;
        case 13: text = "the table is in use by another process"; break;  // a sharing conflict at open
        case VDL_E_NO_MEMORY: text = "out of memory"; break;
        case VDL_E_LOCKED: text = "locked by another process"; break;
        case VDL_E_END: text = "no further record"; break;
        case VDL_E_NOT_FOUND: text = "record not found"; break;
        case VDL_E_BAD_HEADER: text = "bad data file header"; break;
        case VDL_E_FILE_OPEN: text = "file already open"; break;
        case VDL_E_DUPLICATE: text = "duplicate key"; break;
        case VDL_E_HELD: text = "record held by another process"; break;
        case VDL_E_NO_NAME: text = "bad or missing file name"; break;
        case VDL_E_BAD_KEY: text = "key file missing or damaged"; break;
        case VDL_E_REACTIVATE: text = "declaration does not match the file"; break;
        case VDL_E_NEEDS_CLOSED: text = "the file must be closed"; break;
        case VDL_E_NO_CREATE: text = "the declaration may not create"; break;
        case VDL_E_MEMO: text = "memo file missing or damaged"; break;
        case VDL_E_LAYOUT: text = "bad record layout"; break;
        case VDL_E_NOT_SERVED: text = "operation not served"; break;
        case VDL_E_KEY_TOO_LONG: text = "key too long"; break;
        case VDL_E_SHORT_WRITE: text = "short write"; break;
        case VDL_E_SHORT_READ: text = "short read"; break;
        case VDL_E_LOG_EXISTS: text = "a transaction journal or log is in the way (another transaction runs, or one waits for vdl recover)"; break;
        case VDL_E_JOURNAL: text = "the transaction journal or log cannot be written"; break;
        case VDL_E_REPLAY: text = "a transaction log cannot be played back"; break;
        default: break;
    }
    // Code 13 without a system failure gives "the table is in use by another process (13)"; a code
    // with no case gives just "error" and its number.
    return text ? fmt::format("{} ({})", text, code) : fmt::format("error {}", code);
}

TableSession::TableSession(const std::string& driverOverride) {
    std::string path = driverPath(driverOverride);
    std::string error;
    driver_ = Driver::load(path, &error);
    // Code 0, since no driver operation has run yet.
    if (!driver_) throw DriverError(fmt::format("cannot load the driver {}: {}", path, error), 0);
    // Comes after the throw, because a constructor that throws gets no destructor call to remove
    // the entry. A null query is stored too, keeping the last entry that of the latest session.
    failureQueries().push_back({this, failureQueryOf(path)});
}

TableSession::~TableSession() {
    // Uses call instead of run: an exception leaving a destructor would end the program, so a
    // failed close is ignored here.
    if (decl_ && open_) call(decl_->file(), FILE_CLOSE);
    decl_.reset();  // before the driver goes away
    std::vector<FailureQuery>& queries = failureQueries();
    // Matches by session because sessions need not end in reverse order. The driver_ member is
    // destroyed after this body, so the query leaves the list before its library can be unloaded.
    std::erase_if(queries, [this](const FailureQuery& q) { return q.session == this; });
}

void TableSession::declare(const TableSchema& schema, const std::string& dataFile, bool create) {
    schema_ = schema;
    // The key positions passed here let key() map a schema index to the declaration's own key
    // index.
    decl_ = std::make_unique<Declaration>(fileDeclFor(schema, dataFile, create, &keyPositions_));
    driver_->bind(*decl_);
}

CallResult TableSession::run(uint32_t code, VdlKeyDecl* key, std::initializer_list<intptr_t> numbers,
                             int32_t allowed) {
    CallResult r = call(decl_->file(), code, key, numbers);
    // An allowed error comes back in the result, so the caller must still check it; with the
    // default of 0, every error throws. The text is built straight after the call because the
    // failure query describes the driver's last call.
    if (r.error != 0 && r.error != allowed)
        throw DriverError(fmt::format("{}: {}", operationName(code), errorText(r.error)), r.error);
    return r;
}

void TableSession::create() { run(FILE_CREATE); }

void TableSession::open(intptr_t mode) {
    run(FILE_OPEN, nullptr, {mode});
    // Reached only if the open succeeded, so the destructor does not close a table that never
    // opened.
    open_ = true;
}

void TableSession::close() {
    if (!open_) return;
    // Cleared before the call, so if the close throws, the destructor does not try it a second
    // time.
    open_ = false;
    run(FILE_CLOSE);
}

}  // namespace vdl::cli
