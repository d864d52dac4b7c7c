// Exceptions across modules on 32-bit Windows.
//
// Each module (this library, the driver, a program) carries its own copy of
// the C++ runtime and of the unwinder, linked statically so that it needs
// only the system's DLLs. The unwinder of this build finds a frame's unwind
// entry only in the tables registered with its own copy, and each module
// registers only its own tables at load. An exception thrown here (the
// run-time error report, a refused declaration) that has to pass through a
// caller's frames would then end the process. So this library registers
// with its unwinder the tables of the program that loaded it, at load, and
// those of every library it loads, until it unloads them.
//
// A module's unwind tables are its ".eh_frame" section. In an image with
// symbols the section's name is too long for the header and is written as
// "/n", an offset into the symbol strings (which are not loaded); the
// unwind section is then the one long-named section that is loaded and kept
// (debugging sections may be discarded), holding read-only data. Stripped
// images keep the name cut to eight letters.
//
// The other half lives in vdl/error.h: a module whose frames a foreign
// unwinder passes must have run its own unwinder once, which fills the
// register tables its catch handlers use.
#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "runtime_internal.h"

extern "C" {
// The unwinder's registration calls (its frame-description registry).
void __register_frame_info(const void* begin, void* object);
void* __deregister_frame_info(const void* begin);
}

namespace vdl::runtime {

namespace {

// Room for the unwinder's bookkeeping of one registered table (six words
// in this unwinder; more is harmless).
struct alignas(16) UnwindObject {
    unsigned char bytes[64] = {};
};

struct Shared {
    const void* tables = nullptr;
    std::unique_ptr<UnwindObject> object;
    int count = 0;
};

struct Registry {
    std::mutex mutex;
    std::map<void*, Shared> modules;
};

Registry& registry() {
    static Registry r;
    return r;
}

const void* unwindTablesOf(void* module) {
    if (module == nullptr) return nullptr;
    auto* base = static_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    constexpr DWORD kWanted = IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ;
    constexpr DWORD kRefused = IMAGE_SCN_MEM_DISCARDABLE | IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE;
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        const bool named = std::memcmp(section->Name, ".eh_fram", 8) == 0;
        const bool longNamed = section->Name[0] == '/' && (section->Characteristics & kWanted) == kWanted &&
                               (section->Characteristics & kRefused) == 0;
        if ((named || longNamed) && section->Misc.VirtualSize >= 4) return base + section->VirtualAddress;
    }
    return nullptr;
}

void* ownModule() {
    HMODULE self = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&unwindTablesOf), &self);
    return self;
}

// The program's tables, from the moment this library is loaded.
const struct ProgramTables {
    ProgramTables() { shareUnwindTables(::GetModuleHandleA(nullptr)); }
} programTables;

}  // namespace

void shareUnwindTables(void* module) {
    if (module == nullptr || module == ownModule()) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    Shared& shared = r.modules[module];
    if (shared.count++ > 0) return;
    shared.tables = unwindTablesOf(module);
    if (shared.tables == nullptr || *static_cast<const uint32_t*>(shared.tables) == 0) {
        shared.tables = nullptr;
        return;
    }
    shared.object = std::make_unique<UnwindObject>();
    __register_frame_info(shared.tables, shared.object.get());
}

void unshareUnwindTables(void* module) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    const auto found = r.modules.find(module);
    if (found == r.modules.end() || --found->second.count > 0) return;
    if (found->second.tables != nullptr) __deregister_frame_info(found->second.tables);
    r.modules.erase(found);
}

}  // namespace vdl::runtime
