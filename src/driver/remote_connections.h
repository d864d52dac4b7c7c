// Files switched to a remote server: the process-wide registry of their
// connections, the connect and disconnect of the connection property, the
// look-up made on every call, and the hand-over of a remote file's
// operations to the runtime's remote service.
#pragma once

#include <cstdint>

#include "common/call.h"
#include "vdl/abi.h"

namespace vdl::driver::remote {

// Creates and destroys the registry; run when the library is loaded and
// unloaded, before the first call and after the last one.
void startUp();
void shutDown();

// True while a file of the process is connected (set by every connect,
// cleared by every disconnect). A local open answers 90 while it is set.
bool inUse();

bool isRemote(const fileObject* file);

// The connection property with its value: a non-empty value connects a
// local file (96 on a remote one), an empty value disconnects a remote file.
int32_t setConnection(fileObject* file, Drv_FCB* fcb, const char* value);

// Finds the remote service's handle of a connected file for this call.
// 80 without a remote service, 2 without a file object, 95 when the service
// knows no remote driver, 96 when the remote driver finds no file.
int32_t lookUp(fileObject* file, void** handle);

// Drops the connection of a file (nothing when it has none) and clears its
// remote flag and the process's remote-in-use flag.
void disconnect(fileObject* file, Drv_FCB* fcb);

// Carries out a call on a remote file: forwarded codes go to the remote
// service, refused codes answer 80. Answers false for codes that run on the
// local blocks; the entry then runs them as for a local file.
bool forward(Call& call, void* handle, int32_t& error);

// Number of connections in the registry (for tests).
size_t connectionCount();

}  // namespace vdl::driver::remote
