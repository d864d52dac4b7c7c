#include "driver/entry.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/exception_code.h"
#include "driver/operation_end.h"
#include "driver/activation.h"
#include "driver/arguments.h"
#include "common/call.h"
#include "driver/dispatch.h"
#include "driver/file_state.h"
#include "driver/locks.h"
#include "driver/remote_connections.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/error.h"
#include "vdl/runtime.h"

namespace vdl::driver {

namespace {

const V21DrvReg* theRegistration = nullptr;
bool rereadBlockAlways = false;

// Calls of the driver on this thread that have not returned yet. The
// system's refusals are told per call of a program: the record of them
// (platform::lastFailure) starts empty when a call comes in from outside,
// and the driver's calls of itself add to it.
thread_local int t_callDepth = 0;

// The thread's count is looked up once per call (in a loaded library each
// look-up of a thread-local is a call).
struct CallDepth {
    CallDepth() : depth(t_callDepth) {
        if (depth++ == 0) platform::clearLastFailure();
    }
    ~CallDepth() { --depth; }
    CallDepth(const CallDepth&) = delete;
    CallDepth& operator=(const CallDepth&) = delete;
    int& depth;
};

bool threadPrivate(const fileObject* file) { return (file->attributes & VDL_FO_THREAD_PRIVATE) != 0; }

Drv_FCB* readBlock(fileObject* file) {
    if (threadPrivate(file)) return file->block;
    std::lock_guard<std::recursive_mutex> guard(fileBlockSection());
    return file->block;
}

// Takes the locks of one call in the fixed order and gives them back; each
// lock is looked up once.
class CallLocks {
public:
    explicit CallLocks(uint32_t code) : code_(code), driver_(driverLock()) {
        if (code_ == DRIVER_LOCK) {
            driver_.lockWrite();
        } else if (code_ != DRIVER_UNLOCK) {
            driver_.lockRead();
            global_ = &globalSection();
            global_->lock();
        }
    }
    void release(int32_t error) {
        if (code_ == DRIVER_UNLOCK) {
            if (driver_.writeHeldByMe()) driver_.unlockWrite();
        } else if (code_ == DRIVER_LOCK) {
            if (error != 0) driver_.unlockWrite();  // on success the caller keeps it
        } else {
            global_->unlock();
            driver_.unlockRead();
        }
    }

private:
    uint32_t code_;
    ReadWriteLock& driver_;
    std::recursive_mutex* global_ = nullptr;
};

// The codes whose strings are refreshed from the declaration while the file
// is closed.
bool refreshesStrings(uint32_t code) {
    switch (code) {
        case 0x03: case 0x09: case 0x0A: case 0x0D: case 0x17: case 0x19: case 0x1A: case 0x25: case 0x26:
        case 0x30: case 0x34: case 0x3C: case 0x48:
            return true;
        default:
            return false;
    }
}

void replaceString(char*& slot, const VdlText& text) {
    char* fresh = makeString(text);
    std::free(slot);
    slot = fresh;
}

int32_t refreshStrings(Drv_FCB* fcb, fileObject* file) {
    if (fcb->stateFlags & VDL_SF_OPEN) return 0;
    if (!(fcb->explicitStrings & 0x01) && !isEmptyText(file->name)) {
        replaceString(fcb->fileName, file->name);
        if (int32_t err = completeFileName(fcb)) return err;
    }
    if (!(fcb->explicitStrings & 0x02) && !isEmptyText(file->owner)) replaceString(fcb->ownerString, file->owner);
    if (!(fcb->explicitStrings & 0x04) && !isEmptyText(file->driverString))
        replaceString(fcb->driverString, file->driverString);
    return 0;
}

// Runs the operation with every exception turned into the call's error:
// nothing thrown inside the driver leaves the entry.
int32_t protectedRun(Call& call) {
    try {
        return activeDispatch()(call);
    } catch (...) {
        return currentExceptionCode();
    }
}

// The block is packed: its members are read and written by value, never
// through references (which could be misaligned).
void storeSequencePosition(Drv_FCB* fcb, std::string_view text) {
    uint8_t* buffer = fcb->sequencePosition;
    if (fcb->sequencePositionLength != text.size() || !buffer) {
        std::free(buffer);
        buffer = static_cast<uint8_t*>(std::malloc(text.size() ? text.size() : 1));
        fcb->sequencePosition = buffer;
        fcb->sequencePositionLength = buffer ? static_cast<uint32_t>(text.size()) : 0;
    }
    if (buffer && !text.empty()) std::memcpy(buffer, text.data(), text.size());
}

void bookkeeping(Call& call, int32_t error) {
    Drv_FCB* fcb = call.fcb;
    fcb->lastError = error == -1 ? 0 : static_cast<uint32_t>(error);
    if (error == 0 && (fcb->runtimeOptions & 0x01)) Vdl$clearerror();
    if (error == VDL_E_REACTIVATE || (call.code == FILE_CREATE && error != 0)) fcb->needsReactivation = 1;
    if (fcb->runtimeOptions & 0x04) {
        fcb->lastPositionOp = call.code;
        fcb->lastPositionError = static_cast<uint32_t>(error);
        if (call.code == FILE_NEXT || call.code == FILE_PREV) {
            uint8_t number[4];
            storeSequencePosition(fcb, currentPosition(fcb, number));
        }
    }
    // A positioning holds only for the fetch right after it, so the fetch
    // must see every operation in between: each one is recorded, unless the
    // runtime asks for the record to be cleared instead (0x02 without 0x10).
    // Saving, restoring and freeing a state are no operations on the file:
    // a save must not cancel the program's positioning, and a restore leaves
    // the one it brought back.
    if (call.code == FILE_SAVESTATE || call.code == FILE_RESTORESTATE || call.code == FILE_FREESTATE) {
        // lastOp stays
    } else if ((fcb->runtimeOptions & 0x02) && !(fcb->runtimeOptions & 0x10))
        fcb->lastOp = 0;
    else
        fcb->lastOp = call.code;
    if (fcb->runtimeOptions & 0x20) {
        std::free(fcb->resyncPosition);
        fcb->resyncPosition = nullptr;
        fcb->resyncPositionLength = 0;
    }
}

}  // namespace

void setRegistration(const V21DrvReg* registration) { theRegistration = registration; }
const V21DrvReg* registration() { return theRegistration; }
void* entryAddress() { return theRegistration ? theRegistration->entry : nullptr; }
void rereadBlockAlwaysForTesting(bool always) { rereadBlockAlways = always; }

VdlResult entry(uint32_t code, fileObject* file, VdlSlot* args) {
    // 1. A no-operation answered before any lock.
    if (code == NOOP_4A) return 0;
    if (!file) return 0;
    const CallDepth depth;

    // 2. Locks.
    CallLocks locks(code);

    // 3. The jump buffer of the original design is replaced by exceptions,
    //    caught in protectedRun for this call alone.
    Call call;
    call.code = code;
    call.file = file;
    int32_t error = 0;

    // 4. The block, destroyed first when it asks to be rebuilt. The
    //    file-block section taken here is held through the activation (7),
    //    so the common call takes it once before the operation.
    std::unique_lock<std::recursive_mutex> blocks(fileBlockSection(), std::defer_lock);
    if (!threadPrivate(file)) blocks.lock();
    Drv_FCB* fcb = file->block;
    if (fcb && fcb->needsReactivation == 1 && code != FILE_DESTROY) {
        if (blocks.owns_lock()) blocks.unlock();
        VdlSlot zero = 0;
        entry(FILE_DESTROY, file, &zero);
        error = Vdl$ERRORCODE();
        if (!threadPrivate(file)) blocks.lock();
        fcb = file->block;
    }

    // 5. Strings off the runtime's string stack, whether the code is served
    //    or not, so that the stack stays balanced.
    int strings = stringCount(code);
    bool ended = false;  // the call ends early (activation or check failed)
    for (int i = 0; i < strings; ++i) {
        const char* address = nullptr;
        uint32_t length = 0;
        try {
            Vdl$PopTemp(&address, &length);
        } catch (...) {
            // Nothing may leave the entry with its locks held.
            error = currentExceptionCode();
            ended = true;
        }
        call.strings[i] = StringArg{address, length, true};
    }

    // 6. A remote file: its connection is looked up afresh for every call.
    //    A file object that is being destroyed loses its connection even
    //    when the server cannot be reached, so that it does not stay remote.
    void* remoteHandle = nullptr;
    const bool remoteFile = remote::isRemote(file);
    if (remoteFile && !ended) {
        error = remote::lookUp(file, &remoteHandle);
        if (error) {
            if (code == FILE_DESTROY) remote::disconnect(file, fcb);
            ended = true;
        }
    }

    // 7. Activation or refresh.
    if (!ended) {
        if (!fcb && code != FILE_DESTROY && code != FILE_CLOSE) {
            call.activatedNow = true;
            error = code == ACTIVATE_BARE ? activateBare(file) : activate(file, theRegistration);
            if (error) {
                release(file);
                ended = true;
            }
            fcb = file->block;
        } else if (fcb && fcb->refreshRequested) {
            fcb->refreshRequested = 0;
            error = refresh(file, theRegistration);
            if (error) {
                release(file);
                fcb = nullptr;
                ended = true;
            }
        }
    }
    // The block pointer read here stays the file object's for as long as no
    // block is built or released (by this call's operation, a call it makes
    // of the entry, or another thread while a rebuild's event has the global
    // section left): after the operation it is read again only then.
    uint64_t blocksSeen = blockChanges();
    if (blocks.owns_lock()) blocks.unlock();
    call.fcb = fcb;

    // 8. Timing for the trace.
    auto* trace = fcb ? static_cast<TraceFile*>(fcb->trace) : nullptr;
    uint32_t timing = 0;
    bool timed = false;
    if (trace && trace->enabled) {
        timing = trace->StartTiming();
        timed = true;
    }

    // 9. Key and numbers from the argument slots.
    size_t slot = 0;
    if (takesKey(code) && args) {
        call.keyObject = reinterpret_cast<VdlKeyDecl*>(args[slot++]);
        call.key = call.keyObject ? call.keyObject->block : nullptr;
    }
    const int numbers = args ? numberCount(code) : 0;
    for (int i = 0; i < numbers; ++i) call.numbers[i] = static_cast<uint32_t>(args[slot++]);

    // 10. A sequence that a restore left to be re-synchronised is put back
    //     on its position before its next step.
    if (!ended && fcb && fcb->resyncPosition &&
        (code == FILE_NEXT || code == FILE_PREV || code == FILE_SKIP)) {
        error = resynchronise(fcb, code);
        blocksSeen = blockChanges();
        fcb = call.fcb = readBlock(file);
        if (error || !fcb) ended = true;
    }

    if (!ended && fcb) {
        // 11. State check, then the block's strings from the declaration.
        const VdlText first = call.strings[0].present
                                  ? VdlText{call.strings[0].address, static_cast<int32_t>(call.strings[0].length)}
                                  : VdlText{nullptr, 0};
        error = _drv_check_state(fcb, call.key, code, call.strings[0].present ? &first : nullptr);
        if (error) ended = true;
        if (!ended && refreshesStrings(code)) {
            error = refreshStrings(fcb, file);
            if (error) ended = true;
        }
    }

    // 12-13. The operation.
    if (!ended) {
        if (!remoteFile || !remote::forward(call, remoteHandle, error)) error = protectedRun(call);
    }
    if (rereadBlockAlways || blockChanges() != blocksSeen) fcb = readBlock(file);
    call.fcb = fcb;
    trace = fcb ? static_cast<TraceFile*>(fcb->trace) : nullptr;

    // 14. Trace line.
    if (fcb && trace && trace->enabled && !(file->attributes2 & VDL_FO2_NO_TRACE)) {
        if (!timed) timing = trace->StartTiming();
        trace->WriteOp(fcb, call.key, code, error, timing);
    }

    // 15. End of the operation in the format layer (never changes the error).
    if (fcb && !remoteFile) {
        try {
            datafile::endOperation(fcb);
        } catch (...) {
        }
    }

    // 16. Temporaries back to the runtime.
    for (int i = 0; i < strings; ++i)
        if (call.strings[i].address) Vdl$freestr(call.strings[i].address);

    // 17. The runtime's view of the file's state.
    if (fcb) _drv_update_state(fcb, call.key, code, error, call.activatedNow ? 1 : 0);

    // 18. String result.
    if (returnsString(code)) {
        if (fcb) {
            Vdl$PushString(call.stringResult.data(), static_cast<uint32_t>(call.stringResult.size()));
            Vdl$StackHeap();
        } else {
            Vdl$PushNull();
        }
    }

    // 19. Bookkeeping in the block; FILE_DESTROY and ACTIVATE_BARE release it.
    if (fcb) {
        bookkeeping(call, error);
        if (code == FILE_DESTROY || code == ACTIVATE_BARE) {
            std::unique_lock<std::recursive_mutex> guard(fileBlockSection(), std::defer_lock);
            if (!threadPrivate(file)) guard.lock();
            release(file);
        }
    }

    // 20. Posting.
    if (error != 0 && error != -1) {
        Vdl$seterror(error);
        Vdl$SetErrorFile(file);
    }
    if ((code == FILE_BOF || code == FILE_EOF) && error != 0) call.result = 1;

    // 21. Unlock.
    locks.release(error);
    return call.result;
}

}  // namespace vdl::driver
