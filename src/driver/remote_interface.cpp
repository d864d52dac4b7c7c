/*
 * Reference counting, structure import and option-builder access for the tools' interface object.
 * An import activates a file object that has no block yet, then works on that block under the
 * global lock. Builder requests pass to the held builder, whose reference is given back when the
 * last drop deletes the object.
 */
#include "driver/remote_interface.h"

#include <mutex>

#include "driver/activation.h"
#include "driver/entry.h"
#include "driver/locks.h"
#include "meta/import_file.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::driver {

void DriverInterface::addReference() { referenceCount.fetch_add(1); }

bool DriverInterface::dropReference() {
    // The count starts at 0, so the drop that matches the factory's creation
    // takes it to -1.
    if (referenceCount.fetch_sub(1) - 1 >= 0) return false;
    BeforeDispose();
    delete this;
    return true;
}

bool DriverInterface::supports(int32_t n) {
    if (n == 1) return true;
    return builder_ ? builder_->supports(n) : false;
}

int32_t DriverInterface::import(fileObject* file) {
    Vdl$clearerror();
    if (!file) return VDL_E_NO_FILE;
    std::lock_guard<std::recursive_mutex> global(globalSection());
    int32_t err = 0;
    {
        // Taken inside the global section and held only while the block is checked and activated;
        // the import below runs under the global section alone.
        std::lock_guard<std::recursive_mutex> blocks(fileBlockSection());
        if (!file->block) {
            err = activate(file, registration());
            if (err) release(file);
        }
    }
    if (!err && file->block) {
        // An open file is refused before its blocks are touched.
        err = (file->block->stateFlags & VDL_SF_OPEN) ? VDL_E_FILE_OPEN : meta::importFile(file->block);
    }
    if (err) {
        Vdl$seterror(err);
        Vdl$SetErrorFile(file);
    }
    return err;
}

bool DriverInterface::openOptionBuilder(uint32_t size, char* buffer) {
    // Only a result of exactly 1 counts as OK; without a builder the answer is false.
    return builder_ ? builder_->window(size, buffer) == 1 : false;
}

DriverInterface::~DriverInterface() {
    if (builder_) builder_->release();
}

DriverInterfaceTable* makeInterface() { return new DriverInterface(OptionBuilderObject::make()); }

}  // namespace vdl::driver
