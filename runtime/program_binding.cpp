// Loading a driver library and binding file objects to it. A file object's
// binding (fileObject::runtimeData) names the driver entry that statements
// on it call. The registry of loaded drivers and bound files lets a driver
// rebind a file to another driver (Vdl$CHANGE_FILE) and lets an unloading
// driver destroy the blocks it still holds.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "program_binding.h"
#include "runtime_internal.h"

namespace vdl {

namespace {

// Routes each statement on a file object to the entry of the driver it is bound to. Driver::load
// opens the library, checks its registration record and lists the driver here; bindTo then stores
// driver and entry in the file's FileBinding, where callBoundEntry finds them. The registry holds
// plain pointers and owns neither list, so ~Driver and unregisterFile must take an object out
// before it dies. The mutex is recursive because Vdl$CHANGE_FILE and Vdl$CHANGE_DRIVER hold it
// while bindTo locks it again.
struct Registry {
    std::recursive_mutex mutex;
    std::vector<Driver*> drivers;       // in load order
    std::vector<fileObject*> files;     // bound file objects
};

Registry& registry() {
    static Registry r;
    return r;
}

FileBinding* bindingOf(const fileObject* file) {
    return file != nullptr ? static_cast<FileBinding*>(file->runtimeData) : nullptr;
}

bool sameName(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
    }
    // True only if both names end together: for "ABC" and "ABCD" this compares the terminator with
    // 'D' and fails.
    return *a == *b;
}

void bindTo(fileObject* file, Driver* driver) {
    auto& r = registry();
    std::lock_guard<std::recursive_mutex> g(r.mutex);
    FileBinding* b = bindingOf(file);
    // A file object that no Declaration made may have no binding yet, so one is allocated and
    // marked for ~Driver to delete. An existing binding is reused, which keeps its activation log
    // across a change of driver.
    if (b == nullptr) {
        b = new FileBinding;
        b->ownedByRuntime = true;
        file->runtimeData = b;
    }
    b->driver = driver;
    b->entry = driver->entry();
    if (std::find(r.files.begin(), r.files.end(), file) == r.files.end()) r.files.push_back(file);
}

}  // namespace

namespace {

void* openLibrary(const std::string& path, std::string* error) {
    void* library = platform::loadLibrary(path, error);
#ifdef _WIN32
    // Exceptions thrown here (a run-time error report) pass through the
    // library's frames: this library's unwinder must know them.
    if (library != nullptr) runtime::shareUnwindTables(library);
#endif
    return library;
}

void* findSymbol(void* library, const char* name) { return platform::librarySymbol(library, name); }

void closeLibrary(void* library) {
#ifdef _WIN32
    // Must come before the unload, while the library is still mapped.
    runtime::unshareUnwindTables(library);
#endif
    platform::unloadLibrary(library);
}

}  // namespace

std::unique_ptr<Driver> Driver::load(const std::string& path, std::string* error) {
    void* handle = openLibrary(path, error);
    if (handle == nullptr) return nullptr;
    auto* reg = static_cast<const V21DrvReg*>(findSymbol(handle, "V21$DrvReg"));
    // A library without a usable record is closed again and the caller gets null, so a Driver that
    // exists has an entry to call.
    if (reg == nullptr || reg->entry == nullptr) {
        if (error != nullptr) *error = "no registration record or entry in " + path;
        closeLibrary(handle);
        return nullptr;
    }
    std::unique_ptr<Driver> d(new Driver);
    d->handle_ = handle;
    d->registration_ = reg;
    d->entry_ = reinterpret_cast<VdlEntryFn>(reg->entry);
    auto& r = registry();
    std::lock_guard<std::recursive_mutex> g(r.mutex);
    // The caller owns the Driver; the registry keeps only its address until ~Driver removes it.
    r.drivers.push_back(d.get());
    return d;
}

Driver::~Driver() {
    auto& r = registry();
    std::vector<fileObject*> mine;
    {
        // The files are gathered first and served afterwards, so that the lock is not held while
        // the driver's entry runs and r.files can be changed in the second loop.
        std::lock_guard<std::recursive_mutex> g(r.mutex);
        for (fileObject* f : r.files) {
            if (bindingOf(f) != nullptr && bindingOf(f)->driver == this) mine.push_back(f);
        }
    }
    for (fileObject* f : mine) {
        if (f->block != nullptr) {
            VdlSlot args[8] = {};
            Vdl$clearerror();
            entry_(FILE_DESTROY, f, args);
        }
        std::lock_guard<std::recursive_mutex> g(r.mutex);
        FileBinding* b = bindingOf(f);
        // A binding made by bindTo is deleted here. One that belongs to a Declaration is only
        // emptied, as the Declaration frees it; with a null entry, later statements get
        // VDL_E_NOT_SERVED and ~Declaration skips its own FILE_DESTROY.
        if (b->ownedByRuntime) {
            delete b;
            f->runtimeData = nullptr;
            r.files.erase(std::remove(r.files.begin(), r.files.end(), f), r.files.end());
        } else {
            b->driver = nullptr;
            b->entry = nullptr;
        }
    }
    {
        std::lock_guard<std::recursive_mutex> g(r.mutex);
        r.drivers.erase(std::remove(r.drivers.begin(), r.drivers.end(), this), r.drivers.end());
    }
    // Last step, because entry_ and registration_ point into the library.
    if (handle_ != nullptr) closeLibrary(handle_);
}

std::string Driver::name() const {
    // The length is bounded by the array, so a name that fills it without a terminator is still
    // read correctly.
    return std::string(registration_->driverName, strnlen(registration_->driverName, sizeof registration_->driverName));
}

void Driver::bind(fileObject* file) {
    if (file != nullptr) bindTo(file, this);
}

ActivationLog activationLog(const fileObject* file) {
    std::lock_guard<std::recursive_mutex> g(registry().mutex);
    const FileBinding* b = bindingOf(file);
    return b != nullptr ? b->log : ActivationLog{};
}

namespace runtime {

void unregisterFile(fileObject* file) {
    auto& r = registry();
    std::lock_guard<std::recursive_mutex> g(r.mutex);
    r.files.erase(std::remove(r.files.begin(), r.files.end(), file), r.files.end());
}

void noteActivation(fileObject* file, uint32_t mode) {
    std::lock_guard<std::recursive_mutex> g(registry().mutex);
    if (FileBinding* b = bindingOf(file)) {
        ++b->log.activateCalls;
        b->log.lastMode = mode;
    }
}

void noteDeactivation(fileObject* file) {
    std::lock_guard<std::recursive_mutex> g(registry().mutex);
    if (FileBinding* b = bindingOf(file)) ++b->log.deactivateCalls;
}

uintptr_t callBoundEntry(fileObject* file, uint32_t code, VdlSlot* args, bool* bound) {
    VdlEntryFn entry = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(registry().mutex);
        if (FileBinding* b = bindingOf(file)) entry = b->entry;
    }
    *bound = entry != nullptr;
    if (entry == nullptr) {
        Vdl$seterror(VDL_E_NOT_SERVED);
        Vdl$SetErrorFile(file);
        return 0;
    }
    // Called without the registry lock: the driver re-enters the runtime.
    return entry(code, file, args);
}

}  // namespace runtime

}  // namespace vdl

extern "C" {

VDL_RT_API int32_t Vdl$CHANGE_FILE(fileObject* file, const char* driverName) {
    if (file == nullptr || driverName == nullptr) return 0;
    auto& r = vdl::registry();
    std::lock_guard<std::recursive_mutex> g(r.mutex);
    for (vdl::Driver* d : r.drivers) {
        if (vdl::sameName(d->name().c_str(), driverName)) {
            vdl::bindTo(file, d);
            return 1;
        }
    }
    return 0;
}

VDL_RT_API int32_t Vdl$CHANGE_DRIVER(fileObject* file, int32_t driverNumber) {
    if (file == nullptr) return 0;
    auto& r = vdl::registry();
    std::lock_guard<std::recursive_mutex> g(r.mutex);
    // Numbers are 1-based positions in load order. They shift when a driver unloads: with three
    // loaded, dropping the first turns number 2 into number 1. The test for less than 1 comes
    // first, so a negative number never reaches the unsigned cast.
    if (driverNumber < 1 || static_cast<size_t>(driverNumber) > r.drivers.size()) return 0;
    vdl::bindTo(file, r.drivers[static_cast<size_t>(driverNumber) - 1]);
    return 1;
}

}  // extern "C"
