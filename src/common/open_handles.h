// The open-handle registry: every file the driver opens, with its handle and
// its name as opened. The journal finds a file's name by its handle here.
// Names are kept in a 79-byte field (78 characters and a zero byte); a
// longer name is refused, never cut.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vdl::datafile {

constexpr size_t kRegistryNameSize = 79;

// Opens `name` with the given open and share flags (platform numbering) and
// enters it in the registry. Answers the handle, or -1 with *crtError set
// (a name too long for the registry answers -1 with *crtError = 0 and
// *tooLong = true when tooLong is given).
int openHandle(const std::string& name, uint32_t openFlags, uint32_t shareFlags, int* crtError,
               bool* tooLong = nullptr);
// Enters a handle opened elsewhere (a temporary file) under `name`; false,
// with nothing entered, when the name is too long for the registry.
bool registerHandle(int handle, const std::string& name);
// Closes the handle and removes its entry; answers the C library error.
int closeHandle(int handle);
// The name a registered handle was opened with (empty when unknown).
std::string registeredName(int handle);
// The handle registered under `name` (-1 when none).
int registeredHandle(const std::string& name);
size_t registeredCount();
// Every registered handle with its name, newest first.
std::vector<std::pair<int, std::string>> registeredEntries();

}  // namespace vdl::datafile
