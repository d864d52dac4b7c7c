// The runtime's file statements: each turns into one call of the bound
// driver entry on the calling thread. The error state is cleared before the
// call, so Vdl$ERRORCODE afterwards is exactly what the call posted (only
// FILE_SAVESTATE leaves it alone: it saves the program's error state). Each
// call also tells the driver, through the block's runtimeOptions, what the
// statement means for a saved state (runtimeOptionsFor below).
#include <algorithm>
#include <mutex>
#include <pthread.h>
#include <vector>

#include "runtime_internal.h"
#include "vdl/program.h"

namespace {

// The driver reads a fixed number of slots for some codes; a few spare
// zero slots keep a short argument list from being read past its end.
constexpr size_t kMinSlots = 8;

VdlSlot keySlot(VdlKeyDecl* key) { return reinterpret_cast<VdlSlot>(key); }
VdlSlot number(int32_t n) { return static_cast<VdlSlot>(static_cast<intptr_t>(n)); }
fileObject* fileOf(VdlKeyDecl* key) { return key != nullptr ? key->file : nullptr; }

// The runtimeOptions bits the runtime sets for a statement:
//   0x04  the statement positions the sequence: the driver remembers it
//         (lastPositionOp) and, after NEXT and PREV, the position reached, so
//         that a saved state can bring the sequence back;
//   0x20  the statement makes its own position or current record, so a
//         re-synchronisation left by a restore is dropped after it.
// Every other statement (updates, properties, the state calls themselves)
// leaves a pending re-synchronisation for the next NEXT, PREV or SKIP.
uint32_t runtimeOptionsFor(uint32_t code) {
    switch (code) {
        case vdl::FILE_NEXT: case vdl::FILE_PREV: case vdl::FILE_SKIP: case vdl::FILE_SETf: case vdl::FILE_SETfk:
        case vdl::FILE_SETfl: case vdl::FILE_SETk: case vdl::FILE_SETkk: case vdl::FILE_SETkl:
        case vdl::FILE_SETkkl: case vdl::FILE_RESETf: case vdl::FILE_RESETk:
            return 0x04 | 0x20;
        case vdl::FILE_GETk: case vdl::FILE_GETfl: case vdl::FILE_GETkl: case vdl::FILE_REGETf:
        case vdl::FILE_REGETk: case vdl::FILE_OPEN: case vdl::FILE_OPEN2: case vdl::FILE_CLOSE:
        case vdl::FILE_DESTROY:
            return 0x20;
        default:
            return 0;
    }
}

void run(fileObject* file, uint32_t code, std::initializer_list<VdlSlot> slots) {
    Vdl$Call(file, code, slots.begin(), slots.size());
}

struct Logout {
    std::mutex mutex;
    std::vector<fileObject*> files;
};

Logout& logout() {
    static Logout l;
    return l;
}

}  // namespace

extern "C" {

VDL_RT_API VdlResult Vdl$Call(fileObject* file, uint32_t code, const VdlSlot* slots, size_t slotCount) {
    // The usual short list is copied to the stack; only a long one (more
    // than kMinSlots) needs memory of its own.
    VdlSlot local[kMinSlots] = {};
    std::vector<VdlSlot> longList;
    VdlSlot* args = local;
    if (slotCount > kMinSlots) {
        longList.assign(slotCount, 0);
        args = longList.data();
    }
    if (slots != nullptr) std::copy(slots, slots + slotCount, args);
    if (code != vdl::FILE_SAVESTATE) Vdl$clearerror();
    // The block is the driver's, but these members of its generic part are
    // the runtime's to set (a real host writes them the same way).
    if (file != nullptr && file->block != nullptr) file->block->runtimeOptions = runtimeOptionsFor(code);
    bool bound = false;
    return vdl::runtime::callBoundEntry(file, code, args, &bound);
}

VDL_RT_API void Vdl$FILE_OPEN(fileObject* file, uint32_t mode) { run(file, vdl::FILE_OPEN, {mode}); }
VDL_RT_API void Vdl$FILE_CLOSE(fileObject* file) { run(file, vdl::FILE_CLOSE, {}); }
VDL_RT_API void Vdl$FILE_NEXT(fileObject* file) { run(file, vdl::FILE_NEXT, {}); }
VDL_RT_API void Vdl$FILE_PREV(fileObject* file) { run(file, vdl::FILE_PREV, {}); }
VDL_RT_API void Vdl$FILE_SETf(fileObject* file) { run(file, vdl::FILE_SETf, {}); }
VDL_RT_API void Vdl$FILE_SETfk(VdlKeyDecl* key) { run(fileOf(key), vdl::FILE_SETfk, {keySlot(key)}); }
VDL_RT_API void Vdl$FILE_SETfl(fileObject* file, int32_t record) { run(file, vdl::FILE_SETfl, {number(record)}); }
VDL_RT_API void Vdl$FILE_SETk(VdlKeyDecl* key) { run(fileOf(key), vdl::FILE_SETk, {keySlot(key)}); }
VDL_RT_API void Vdl$FILE_SETkk(VdlKeyDecl* key, VdlKeyDecl* valueKey) {
    run(fileOf(key), vdl::FILE_SETkk, {keySlot(key), keySlot(valueKey)});
}
VDL_RT_API void Vdl$FILE_SETkl(VdlKeyDecl* key, int32_t ordinal) {
    run(fileOf(key), vdl::FILE_SETkl, {keySlot(key), number(ordinal)});
}
VDL_RT_API void Vdl$FILE_SETkkl(VdlKeyDecl* key, VdlKeyDecl* /*valueKey*/, int32_t record) {
    // The driver takes the key and the record number; the value comes from
    // the record buffer.
    run(fileOf(key), vdl::FILE_SETkkl, {keySlot(key), number(record)});
}
VDL_RT_API void Vdl$FILE_RESETf(fileObject* file) { run(file, vdl::FILE_RESETf, {}); }
VDL_RT_API void Vdl$FILE_RESETk(VdlKeyDecl* key) { run(fileOf(key), vdl::FILE_RESETk, {keySlot(key)}); }
VDL_RT_API void Vdl$FILE_POSITIONf(fileObject* file) { run(file, vdl::FILE_POSITIONf, {}); }
VDL_RT_API void Vdl$FILE_POSITIONk(VdlKeyDecl* key) { run(fileOf(key), vdl::FILE_POSITIONk, {keySlot(key)}); }
VDL_RT_API void Vdl$FILE_GETfl(fileObject* file, int32_t record) { run(file, vdl::FILE_GETfl, {number(record)}); }
VDL_RT_API void Vdl$FILE_REGETf(fileObject* file) { run(file, vdl::FILE_REGETf, {}); }
VDL_RT_API void Vdl$FILE_REGETk(VdlKeyDecl* key) { run(fileOf(key), vdl::FILE_REGETk, {keySlot(key)}); }
VDL_RT_API void Vdl$FILE_HOLDf(fileObject* file) { run(file, vdl::FILE_HOLDf, {}); }
VDL_RT_API void Vdl$FILE_HOLDfi(fileObject* file, int32_t seconds) { run(file, vdl::FILE_HOLDfi, {number(seconds)}); }
VDL_RT_API void Vdl$FILE_LOCKf(fileObject* file) { run(file, vdl::FILE_LOCKf, {}); }
VDL_RT_API void Vdl$FILE_WATCH(fileObject* file) { run(file, vdl::FILE_WATCH, {}); }
VDL_RT_API void Vdl$FILE_STREAM(fileObject* file) { run(file, vdl::FILE_STREAM, {}); }
VDL_RT_API void VDL$FILE_DESTROY(fileObject* file, void* /*thread*/) { run(file, vdl::FILE_DESTROY, {0}); }

VDL_RT_API void* Vdl$THREAD(void) { return reinterpret_cast<void*>(static_cast<uintptr_t>(pthread_self())); }

VDL_RT_API int32_t Vdl$addLogoutFile(fileObject* file) {
    std::lock_guard<std::mutex> g(logout().mutex);
    auto& v = logout().files;
    if (std::find(v.begin(), v.end(), file) == v.end()) v.push_back(file);
    return 0;
}

VDL_RT_API int32_t Vdl$deleteLogoutFile(fileObject* file) {
    std::lock_guard<std::mutex> g(logout().mutex);
    auto& v = logout().files;
    v.erase(std::remove(v.begin(), v.end(), file), v.end());
    return 0;
}

VDL_RT_API uint32_t Vdl$LogoutFileCount(void) {
    std::lock_guard<std::mutex> g(logout().mutex);
    return static_cast<uint32_t>(logout().files.size());
}

VDL_RT_API int32_t Vdl$getLogoutNumber(fileObject* file) {
    std::lock_guard<std::mutex> g(logout().mutex);
    const auto& v = logout().files;
    const auto it = std::find(v.begin(), v.end(), file);
    return it == v.end() ? 0 : static_cast<int32_t>(it - v.begin()) + 1;
}

}  // extern "C"

namespace vdl {

std::optional<std::string> popString() {
    const char* address = nullptr;
    uint32_t length = 0;
    Vdl$PopTemp(&address, &length);
    if (address == nullptr) return std::nullopt;
    std::string text(address, length);
    Vdl$freestr(address);
    return text;
}

CallResult call(fileObject* file, uint32_t code, VdlKeyDecl* key, std::initializer_list<intptr_t> numbers,
                std::initializer_list<std::string_view> strings) {
    std::vector<VdlSlot> slots;
    if (key != nullptr) slots.push_back(reinterpret_cast<VdlSlot>(key));
    for (intptr_t n : numbers) slots.push_back(static_cast<VdlSlot>(n));
    const uint32_t depth = Vdl$StackDepth();
    // The driver pops the first string first, so it goes on top.
    for (auto it = std::rbegin(strings); it != std::rend(strings); ++it) {
        Vdl$PushString(it->data(), static_cast<uint32_t>(it->size()));
    }
    CallResult result;
    result.value = Vdl$Call(file, code, slots.data(), slots.size());
    result.error = Vdl$ERRORCODE();
    if (Vdl$StackDepth() > depth) {
        const char* address = nullptr;
        uint32_t length = 0;
        Vdl$PopTemp(&address, &length);
        result.text = address != nullptr ? std::string(address, length) : std::string();
        Vdl$freestr(address);
    }
    // Whatever else was left (arguments a driver did not take) goes, so the
    // stack stays balanced for the next statement.
    while (Vdl$StackDepth() > depth) popString();
    return result;
}

}  // namespace vdl
