// Building the control blocks of a file object from its declaration, and
// releasing them again.
#pragma once

#include <cstdint>
#include <functional>

#include "vdl/abi.h"

namespace vdl::driver {

// Full activation: leaves the block in the file object even when it fails,
// so that the caller can release what was built.
int32_t activate(fileObject* file, const V21DrvReg* registration);
// Bare activation: the block with its trace, strings and file object only.
int32_t activateBare(fileObject* file);
// Builds the strings and the layout again for an existing block.
int32_t refresh(fileObject* file, const V21DrvReg* registration);
// Frees everything and deactivates the file object; nothing without a block.
void release(fileObject* file);

// Number of blocks whose full activation completed and that are not
// released yet.
uint32_t activatedFileCount();
// How often a file object's block pointer was set (a block built or
// released) since the library was loaded: while it stays the same, every
// block pointer read before is still the file object's.
uint64_t blockChanges();
// Calls `visit` with each of those blocks.
void forEachActivatedBlock(const std::function<void(Drv_FCB*)>& visit);

// The declaration's text as a heap C string (0 for no text).
char* makeString(const VdlText& text);
// Whether a declaration text has no characters (or no address).
bool isEmptyText(const VdlText& text);
// Completes the block's file name with the default extension ".DAT"; a
// block without a name is left as it is.
int32_t completeFileName(Drv_FCB* fcb);

}  // namespace vdl::driver
