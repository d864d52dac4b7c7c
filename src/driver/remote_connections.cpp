#include "driver/remote_connections.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/entry.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::driver::remote {

namespace {

// One connected file object: the connection string given at connect and a
// copy of the driver's name, both handed to the remote service on every
// look-up.
struct Connection : HashElement {
    char* connection = nullptr;
    char* driverName = nullptr;
    ~Connection() override {
        std::free(connection);
        std::free(driverName);
    }
};

HashElement* makeConnection() { return new Connection; }

ProtectedHashTable* registry = nullptr;
bool remoteInUse = false;  // written only inside the global critical section

// The registry key: the file object's address in 8 bytes, a zero word after
// it where an address takes 4.
struct Key {
    unsigned char bytes[8] = {};
    explicit Key(const fileObject* file) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(file);
        static_assert(sizeof address <= sizeof bytes, "an address fits the key");
        for (size_t i = 0; i < sizeof address; ++i) bytes[i] = static_cast<unsigned char>(address >> (8 * i));
    }
};

class RegistryLock {
public:
    RegistryLock() { registry->lock(); }
    ~RegistryLock() { registry->unlock(); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

char* copyText(const char* text) {
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

// Asks the remote service for the driver that serves the connection.
void* findDriver(const Connection& c) {
    Vdl$PushCString(c.driverName ? c.driverName : "");
    Vdl$PushCString(c.connection ? c.connection : "");
    return _FindRemoteDriver();
}

int32_t keyIndex(const Call& call) {
    if (!call.key || !call.fcb || !call.fcb->keys) return -1;
    return static_cast<int32_t>(call.key - call.fcb->keys);
}

// A string result from the remote service: the buffer is the caller's to free.
void takeString(Call& call, char* address, uint32_t length) {
    call.hasStringResult = true;
    call.stringResult.assign(address ? address : "", address ? length : 0);
    std::free(address);
}

// A forwarded open or close leaves the local block as the remote file is,
// so that the state checks made on the local block see an open file.
void noteOpen(Call& call) {
    Drv_FCB* fcb = call.fcb;
    if (!fcb) return;
    const uint32_t mode = call.numbers[0];
    uint32_t flags = fcb->stateFlags | VDL_SF_OPEN;
    flags = (mode & 0x30) ? (flags | VDL_SF_DENY_WRITE) : (flags & ~VDL_SF_DENY_WRITE);
    flags = (mode % 4 != 0) ? (flags | VDL_SF_WRITABLE) : (flags & ~VDL_SF_WRITABLE);
    fcb->stateFlags = flags;
    fcb->openMode = mode;
}

void noteClosed(Call& call) {
    if (call.fcb) call.fcb->stateFlags &= ~(VDL_SF_OPEN | VDL_SF_WRITABLE | VDL_SF_DENY_WRITE);
}

constexpr int32_t kConnectionProperty = 0x7346;

}  // namespace

void startUp() {
    if (!registry) registry = new ProtectedHashTable(&makeConnection);
}

void shutDown() {
    delete registry;
    registry = nullptr;
}

bool inUse() { return remoteInUse; }

bool isRemote(const fileObject* file) { return file && (file->attributes2 & VDL_FO2_REMOTE); }

size_t connectionCount() {
    if (!registry) return 0;
    RegistryLock lock;
    return registry->size();
}

int32_t lookUp(fileObject* file, void** handle) {
    *handle = nullptr;
    if (!_FindRemoteDriver || !_FindRemoteFile) return VDL_E_NOT_SERVED;
    if (!file) return VDL_E_NO_FILE;
    startUp();
    RegistryLock lock;
    const Key key(file);
    auto* c = static_cast<Connection*>(registry->find(key.bytes, sizeof key.bytes));
    if (!c) return VDL_E_REMOTE;
    void* driver = findDriver(*c);
    if (!driver) return VDL_E_REMOTE_DRIVER;
    *handle = _FindRemoteFile(driver, file, 0);
    return *handle ? 0 : VDL_E_REMOTE;
}

void disconnect(fileObject* file, Drv_FCB* fcb) {
    if (registry) {
        RegistryLock lock;
        const Key key(file);
        if (auto* c = static_cast<Connection*>(registry->find(key.bytes, sizeof key.bytes))) {
            if (_FindRemoteDriver && _DestroyRemoteFile) {
                if (void* driver = findDriver(*c)) _DestroyRemoteFile(driver, file, 0);
            }
            registry->remove(key.bytes, sizeof key.bytes);
        }
    }
    if (fcb) {
        std::free(fcb->remoteString);
        fcb->remoteString = nullptr;
    }
    file->attributes2 = static_cast<uint8_t>(file->attributes2 & ~VDL_FO2_REMOTE);
    remoteInUse = false;
}

int32_t setConnection(fileObject* file, Drv_FCB* fcb, const char* value) {
    const bool empty = !value || value[0] == '\0';
    if (isRemote(file)) {
        if (!empty) return VDL_E_REMOTE;
        disconnect(file, fcb);
        return 0;
    }
    if (empty) return 0;
    if (!_FindRemoteDriver || !_FindRemoteFile) return VDL_E_NOT_SERVED;
    startUp();
    RegistryLock lock;
    const Key key(file);
    auto* c = static_cast<Connection*>(registry->findOrAdd(key.bytes, sizeof key.bytes));
    std::free(c->connection);
    std::free(c->driverName);
    c->connection = copyText(value);
    const V21DrvReg* reg = registration();
    c->driverName = copyText(reg ? reg->driverName : "");
    void* handle = nullptr;
    int32_t err = (c->connection && c->driverName) ? lookUp(file, &handle) : VDL_E_NO_MEMORY;
    if (err) {
        if (fcb) {
            std::free(fcb->remoteString);
            fcb->remoteString = nullptr;
        }
        registry->remove(key.bytes, sizeof key.bytes);
        return err;
    }
    if (fcb) {
        // The property get answers the connection string while connected.
        std::free(fcb->remoteString);
        fcb->remoteString = copyText(value);
    }
    file->attributes2 = static_cast<uint8_t>(file->attributes2 | VDL_FO2_REMOTE);
    remoteInUse = true;
    return 0;
}

// The further arguments of each forwarded code:
//   CLOSE, CREATE, NEXT, PREV, SETf            none
//   OPEN, OPEN2                                access mode (uint32_t)
//   DESTROY                                    its number (uint32_t)
//   SETk, SETkk                                0-based key index (int32_t)
//   POSITIONf                                  0, char** result, uint32_t* length
//   POSITIONk                                  key index, char** result, uint32_t* length
//   RESETf                                     0, const char* position, uint32_t length
//   RESETk                                     key index, const char* position, uint32_t length
//   SEND                                       const char* command, 0, char** result, uint32_t* length
//   SETPROP                                    property number (int32_t), number (uint32_t),
//                                              uint32_t* state flags; the value and then the
//                                              property strings are pushed on the string stack
bool forward(Call& call, void* handle, int32_t& error) {
    error = 0;
    char* result = nullptr;
    uint32_t length = 0;
    switch (call.code) {
        case FILE_CLOSE:
            error = _CallRemoteFile(handle, call.code);
            if (error == 0) noteClosed(call);
            return true;
        case FILE_CREATE: case FILE_NEXT: case FILE_PREV: case FILE_SETf:
            error = _CallRemoteFile(handle, call.code);
            return true;
        case FILE_OPEN: case FILE_OPEN2:
            error = _CallRemoteFile(handle, call.code, call.numbers[0]);
            if (error == 0) noteOpen(call);
            return true;
        case FILE_DESTROY:
            error = _CallRemoteFile(handle, call.code, call.numbers[0]);
            if (error == 0) {
                noteClosed(call);
                disconnect(call.file, call.fcb);
            }
            return true;
        case FILE_SETk: case FILE_SETkk:
            error = _CallRemoteFile(handle, call.code, keyIndex(call));
            return true;
        case FILE_POSITIONf:
            error = _CallRemoteFile(handle, call.code, 0, &result, &length);
            takeString(call, result, length);
            return true;
        case FILE_POSITIONk:
            error = _CallRemoteFile(handle, call.code, keyIndex(call), &result, &length);
            takeString(call, result, length);
            return true;
        case FILE_RESETf:
            error = _CallRemoteFile(handle, call.code, 0, call.strings[0].address, call.strings[0].length);
            return true;
        case FILE_RESETk:
            error = _CallRemoteFile(handle, call.code, keyIndex(call), call.strings[0].address,
                                    call.strings[0].length);
            return true;
        case FILE_SEND: {
            // REGISTER and IMPORTFILE are the local driver's own.
            const std::string command = call.strings[0].text();
            if (!call.strings[0].address || command == "REGISTER" || command == "IMPORTFILE") return false;
            error = _CallRemoteFile(handle, call.code, command.c_str(), 0, &result, &length);
            takeString(call, result, length);
            return true;
        }
        case FILE_SETPROP: {
            const std::string property = call.strings[1].text();
            const int32_t number = std::atoi(property.c_str());
            if (number == kConnectionProperty) return false;  // connect and disconnect are local
            const std::string value = call.strings[0].text();
            Vdl$PushString(value.data(), static_cast<uint32_t>(value.size()));
            Vdl$PushString(property.data(), static_cast<uint32_t>(property.size()));
            uint32_t flags = call.fcb ? call.fcb->stateFlags : 0;
            error = _CallRemoteFile(handle, call.code, number, call.numbers[0], &flags);
            if (call.fcb) call.fcb->stateFlags = flags;
            return true;
        }
        case FILE_ADD: case FILE_BUILD: case FILE_COPY: case FILE_DELETE: case FILE_HOLDf: case FILE_PACK:
        case FILE_FLUSH: case FILE_PUT: case FILE_RECORDSf: case FILE_RELEASE: case FILE_REMOVE:
        case FILE_STREAM:
            error = VDL_E_NOT_SERVED;
            return true;
        default:
            return false;
    }
}

}  // namespace vdl::driver::remote
