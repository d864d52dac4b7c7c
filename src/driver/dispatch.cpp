/*
 * Carries out one decoded call: routes its code to a handler here or to the ops, meta, table,
 * remote or state code, answers an error code and leaves results in the Call. The entry has
 * already taken the locks, popped the strings and found or built the block; afterwards it does the
 * bookkeeping, posts the error and releases a destroyed block. Held key changes go out first, then
 * a named key is opened, then the code is switched on. A long operation can be stored in the block
 * and run later by DEFERRED_COMPLETE, and the block may be replaced while it runs.
 */
#include "driver/dispatch.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/activation.h"
#include "driver/entry.h"
#include "driver/file_operations.h"
#include "driver/file_state.h"
#include "driver/locks.h"
#include "driver/options.h"
#include "driver/remote_connections.h"
#include "meta/import_file.h"
#include "meta/properties.h"
#include "table/build_events.h"
#include "table/sequence.h"
#include "table/held_writes.h"
#include "table/key_open.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::driver {

namespace {

constexpr uint32_t kDeferredMessage = 0xB020;

// The length doubles as a format mark: a C string, a counted text, or a plain character count.
// Other lengths of zero or below give an empty name.
std::string declaredName(const VdlText& text) {
    if (!text.address) return {};
    if (text.length == VDL_TEXT_CSTRING) return std::string(text.address);
    // The first byte holds the count, so the bytes 3, 'A', 'B', 'C' give "ABC". The cast to
    // uint8_t keeps counts from 128 to 255 from turning negative where char is signed.
    if (text.length == VDL_TEXT_COUNTED)
        return std::string(text.address + 1, static_cast<uint8_t>(text.address[0]));
    return text.length > 0 ? std::string(text.address, static_cast<size_t>(text.length)) : std::string();
}

int32_t fileName(Call& call) {
    call.hasStringResult = true;
    if (call.fcb->stateFlags & VDL_SF_OPEN)
        call.stringResult = call.fcb->fileName ? call.fcb->fileName : "";
    else
        call.stringResult = declaredName(call.file->name);
    return 0;
}

// An import sets the block's record length from the file, which may be
// longer than the record buffer the program declared: records read into
// it or written from it would pass the buffer's end. Such a block needs
// a declaration that matches the file first.
bool recordFitsBuffer(const Call& call) {
    // The lengths are compared only when the block still uses the declared buffer; a block with a
    // buffer of its own is not bound by the declaration's length.
    return !call.file || call.fcb->recordBuffer != call.file->recordBuffer ||
           call.fcb->recordLength <= call.file->recordLength;
}

int32_t open(Call& call) {
    Drv_FCB* fcb = call.fcb;
    if (!fcb->fileName || fcb->fileName[0] == '\0') return VDL_E_NO_NAME;
    // This error makes the entry set needsReactivation, so a following call destroys the block and
    // builds it again from the declaration.
    if (!recordFitsBuffer(call)) return VDL_E_REACTIVATE;
    if (remote::inUse()) return VDL_E_REMOTE_IN_USE;  // a local open while a file is connected
    uint32_t mode = call.numbers[0];
    int32_t err = ops::openFile(fcb, mode);
    if (err) return err;
    fcb->openMode = mode;
    // Each flag is cleared as well as set, so nothing of an earlier open's mode remains. Mode 0x12
    // sets both: 0x12 & 0x30 is 0x10, and 0x12 % 4 is 2. Mode 0x40 clears both.
    if (mode & 0x30)
        fcb->stateFlags |= VDL_SF_DENY_WRITE;
    else
        fcb->stateFlags &= ~VDL_SF_DENY_WRITE;
    if (mode % 4 != 0)
        fcb->stateFlags |= VDL_SF_WRITABLE;
    else
        fcb->stateFlags &= ~VDL_SF_WRITABLE;
    // Mode 0 is passed on as 0x40, because close() makes the same call with 0 and the two must
    // stay distinguishable.
    Vdl$activate_drv(call.file, mode == 0 ? 0x40 : mode, 1, 1, 1, 1, 1);
    return 0;
}

int32_t close(Call& call) {
    if (!call.fcb) return 0;
    int32_t err = ops::closeFile(call.fcb);
    if (err == 0 && call.file->notify) Vdl$activate_drv(call.file, 0, 1, 1, 1, 1, 1);
    return err;
}

int32_t destroy(Call& call) {
    // The entry releases only when there is a block, so without one the file object has to be
    // deactivated here.
    if (!call.fcb) {
        Vdl$deactivate_drv(call.file);
        return 0;
    }
    // An error from the close does not keep the block alive: the entry releases it whatever is
    // returned here.
    return close(call);  // the entry releases the blocks afterwards
}

// Tries at least once and retries after any error, unlike lockRepeated, which goes on only for
// VDL_E_LOCKED. The wait comes before the deadline test, so even with numbers[0] at 0 a failed
// attempt delays once before its error is returned.
int32_t lockWithRetries(Call& call) {
    uint32_t deadline = _clock() + 100u * call.numbers[0];
    auto* trace = static_cast<TraceFile*>(call.fcb->trace);
    for (;;) {
        int32_t err = ops::lockFile(call.fcb);
        if (err == 0) return 0;
        if (trace && trace->enabled) {
            trace->Message("Locking failed with error ");
            if (trace->StartLine()) trace->Message(nullptr);
            trace->lineBuffer += std::to_string(err);
            trace->Message(nullptr);
        }
        Vdl$DELAY(1000);
        // Taking the difference first and reading it as signed keeps the test right when the
        // 32-bit deadline has wrapped: with a deadline of 0x10 and a clock of 0xFFFFFFF0 it is
        // -32, so the loop goes on.
        if (static_cast<int32_t>(_clock() - deadline) >= 0) return err;
    }
}

int32_t lockRepeated(Call& call) {
    // Retried at once for as long as another process holds the lock.
    for (;;) {
        int32_t err = ops::lockFile(call.fcb);
        if (err != VDL_E_LOCKED) return err;
    }
}

int32_t send(Call& call) {
    call.hasStringResult = true;
    if (!call.strings[0].present || !call.strings[0].address) return 0;
    std::string command = call.strings[0].text();
    if (command == "REGISTER") {
        const V21DrvReg* reg = registration();
        // The address is answered twice, as the call's number and as decimal text. A closed file's
        // block is also marked, so that a later call rebuilds it.
        call.result = reinterpret_cast<VdlResult>(reg);
        call.stringResult = std::to_string(reinterpret_cast<uintptr_t>(reg));
        if (!(call.fcb->stateFlags & VDL_SF_OPEN)) call.fcb->needsReactivation = 1;
        return 0;
    }
    if (command == "IMPORTFILE") {
        if (call.fcb->stateFlags & VDL_SF_OPEN) return VDL_E_FILE_OPEN;
        return meta::importFile(call.fcb);
    }
    return applyOption(call.fcb, command.c_str(), call.stringResult, true);
}

int32_t clearBuffers(Call& call) {
    int32_t mode = static_cast<int32_t>(call.numbers[0]);
    if (call.fcb->recordBuffer) Vdl$CLEAR(call.fcb->recordBuffer, call.file->recordDesc, mode);
    for (uint32_t i = 0; i < call.fcb->memoCount; ++i) {
        Drv_MCB& m = call.fcb->memos[i];
        if (!m.memoBuffer) continue;
        // Only a binary memo with mode 0 differs from the record buffer's mode: it gets -1. With
        // mode 1, both kinds of memo get 1.
        int32_t memoMode = ((m.memoAttributes & VDL_MEMO_BINARY) && mode == 0) ? -1 : mode;
        Vdl$storestr(m.memoBuffer, m.memoSize, memoMode);
    }
    return 0;
}

// Long operations that the program may ask to run later from its event
// loop: the request is stored and a message posted; DEFERRED_COMPLETE runs it.
bool defer(Call& call) {
    Drv_FCB* fcb = call.fcb;
    if (!(fcb->stateFlags & VDL_SF_DEFER_NEXT)) return false;
    // The request counts for one operation: the flag is cleared here, so DEFERRED_COMPLETE or the
    // next long operation is not put off again.
    fcb->stateFlags &= ~VDL_SF_DEFER_NEXT;
    fcb->deferredOp = call.code;
    if (call.code == FILE_BUILDKEY || call.code == FILE_BUILDINDEX) fcb->deferredKey = call.key;
    if (call.code == FILE_BUILDINDEX) {
        std::free(fcb->deferredComponents);
        // A copy is needed because the entry gives the popped string back to the runtime at the
        // end of this call, before the deferred run reads it.
        fcb->deferredComponents = _drv_MakeCSTRING(call.strings[0].address ? call.strings[0].address : "",
                                                   static_cast<int32_t>(call.strings[0].length));
    }
    // The message carries the file object and not the block, since the block may be released or
    // rebuilt before the message is handled.
    Wsl$PostMessage(Wsl$GetActiveWindow(), kDeferredMessage, 0, reinterpret_cast<uintptr_t>(call.file));
    return true;
}

// A build's progress event is handled by the program with the global
// section left, so that it can use other files meanwhile.
int32_t eventOutsideTheSection(uint32_t event, int32_t argument) {
    // The mutex is recursive, so one unlock lets other threads in only if this thread holds it
    // once. Reenter takes it again even when the event handler throws; otherwise the entry would
    // unlock a mutex it no longer holds.
    globalSection().unlock();
    struct Reenter {
        ~Reenter() { globalSection().lock(); }
    } reenter;
    return Wsl$DoEvent(event, argument);
}

int32_t runLong(Drv_FCB* fcb, uint32_t code, Drv_KCB* key, const char* components) {
    // Direct and deferred runs both pass through here, so the event runner is in place before
    // either starts a build.
    table::setUnlockedEventRunner(&eventOutsideTheSection);
    switch (code) {
        case FILE_BUILD: return ops::buildAllKeys(fcb);
        case FILE_BUILDKEY: return ops::buildKey(fcb, key);
        case FILE_BUILDINDEX: return ops::buildIndex(fcb, key, components);
        case FILE_PACK: return ops::pack(fcb);
        default: return 0;
    }
}

int32_t longOperation(Call& call) {
    if (defer(call)) return 0;
    std::string components;
    if (call.code == FILE_BUILDINDEX) {
        components = call.strings[0].text();
        if (components.empty()) return VDL_E_NO_INDEX_COMPONENTS;
    }
    return runLong(call.fcb, call.code, call.key, components.c_str());
}

int32_t deferredComplete(Call& call) {
    Drv_FCB* fcb = call.fcb;
    fcb->stateFlags ^= VDL_SF_DEFERRED_RUN;
    // Copied out of the block because the run below may release it, and the code is still needed
    // afterwards.
    uint32_t op = fcb->deferredOp;
    int32_t err = 0;
    // Any other stored code runs nothing and the call answers 0.
    bool ran = op == FILE_BUILD || op == FILE_BUILDKEY || op == FILE_BUILDINDEX || op == FILE_PACK;
    if (ran) {
        err = runLong(fcb, op, fcb->deferredKey, fcb->deferredComponents ? fcb->deferredComponents : "");
        if (op == FILE_BUILDINDEX) {
            // The block may be gone if the program closed and destroyed it.
            if (call.file->block == fcb) {
                std::free(fcb->deferredComponents);
                fcb->deferredComponents = nullptr;
            }
        }
        // The program may have destroyed the file during the run. A missing block is built again
        // so that the entry has one to finish the call with, and the operation's own error takes
        // precedence over the activation's.
        if (call.file->block != fcb) {
            if (!call.file->block) {
                int32_t again = activate(call.file, registration());
                if (err == 0) err = again;
            }
            call.fcb = fcb = call.file->block;
        }
    }
    if (fcb) fcb->stateFlags &= ~VDL_SF_DEFERRED_RUN;
    // The entry does not post -1 as an error and records it as 0 in lastError, so the program
    // learns of it only through this result.
    if (err == -1) call.result = 0xFFFFFFFFu;
    return err;
}

// Runs before the positioning, so the request stays recorded even when the positioning fails.
// Setting in file order clears sequenceKey, which FILE_SEQUENCEKEY then reports as no key.
void noteSet(Call& call) {
    Drv_FCB* fcb = call.fcb;
    switch (call.code) {
        case FILE_SETf: case FILE_SETfl: case FILE_SETfk: case FILE_RESETf:
            fcb->sequenceKey = nullptr;
            break;
        case FILE_SETk: case FILE_SETkk: case FILE_SETkl: case FILE_SETkkl: case FILE_RESETk:
            fcb->sequenceKey = call.key;
            break;
        default:
            break;
    }
    if (call.code == FILE_SETfl || call.code == FILE_SETkl || call.code == FILE_SETkkl)
        fcb->setArgument = call.numbers[0];
    if (call.code == FILE_SETfk) fcb->setFileKeyObject = call.keyObject;
    if (call.code == FILE_RESETf || call.code == FILE_RESETk) {
        const StringArg& s = call.strings[0];
        // A buffer of the same length is reused; going from 4 to 10 bytes allocates afresh. At
        // least one byte is requested, so a null pointer means a failed allocation and not an
        // empty position, and the length then stays 0.
        if (fcb->resetPositionLength != s.length || !fcb->resetPosition) {
            std::free(fcb->resetPosition);
            fcb->resetPosition = static_cast<uint8_t*>(std::malloc(s.length ? s.length : 1));
            fcb->resetPositionLength = fcb->resetPosition ? s.length : 0;
        }
        if (fcb->resetPosition && s.address && s.length) std::memcpy(fcb->resetPosition, s.address, s.length);
    }
}

// The remote connection property: a value connects the file object to a
// remote server, an empty value disconnects it.
constexpr int32_t kRemoteProperty = 0x7346;

// Strings come off a stack, so index 0 is the one pushed last: here the value, with the property's
// name at index 1. In getProperty the name is the only string and sits at index 0.
int32_t setProperty(Call& call) {
    const std::string value = call.strings[0].text();
    const int32_t property = meta::propertyNumber(call.strings[1].text().c_str());
    if (property == kRemoteProperty) return remote::setConnection(call.file, call.fcb, value.c_str());
    // The change of driver releases the block and clears call.fcb; the entry
    // then reads the file's block afresh.
    return meta::setFileProperty(&call.fcb, property, static_cast<int32_t>(call.numbers[0]), value.c_str(),
                                 static_cast<uint32_t>(value.size()));
}

int32_t getProperty(Call& call) {
    call.hasStringResult = true;
    const int32_t property = meta::propertyNumber(call.strings[0].text().c_str());
    const auto n = static_cast<int32_t>(call.numbers[0]);
    meta::PropertyText answer;
    const int32_t err = call.code == KEY_GETPROP
                            ? meta::getKeyProperty(call.key, property, n, &answer)
                            : meta::getFileProperty(call.fcb, property, n, registration(), &answer);
    // Without an address the string result stays empty, while the error is still answered.
    if (answer.address) call.stringResult.assign(answer.address, answer.length);
    return err;
}

// Operations that name a key open its file first (an index, a temporary
// key) and answer the open's error.
bool opensKey(uint32_t code) {
    switch (code) {
        case FILE_SETk: case FILE_SETkk: case FILE_SETkl: case FILE_SETkkl: case FILE_SETfk: case FILE_RESETk:
        case FILE_GETk: case FILE_GETkl: case FILE_RECORDSk: case FILE_POINTERk: case FILE_POSITIONk:
        case FILE_DUPLICATEk:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string_view currentPosition(Drv_FCB* fcb, uint8_t* number) { return keys::currentPosition(fcb, number); }

namespace {
DispatchFn dispatcher = &dispatch;
}  // namespace

DispatchFn setDispatchForTesting(DispatchFn fn) {
    DispatchFn previous = dispatcher;
    // Passing null puts the real dispatcher back.
    dispatcher = fn ? fn : &dispatch;
    return previous;
}

DispatchFn activeDispatch() { return dispatcher; }

int32_t dispatch(Call& call) {
    const uint32_t code = call.code;
    // Without a block only closing and destroying come here.
    if (!call.fcb) {
        if (code == FILE_DESTROY) return destroy(call);
        return 0;
    }
    // Key changes kept in memory in stream mode go out before any operation
    // that is not a record read or write (table/held_writes.h).
    if (int32_t err = table::heldWritesBefore(call.fcb, code)) return err;
    // An error here ends the call before noteSet, so a key that cannot be opened leaves the
    // previous sequence key and set argument as they were.
    if (call.key && opensKey(code)) {
        if (int32_t err = table::openKeyOnUse(call.fcb, call.key)) return err;
    }
    switch (code) {
        // ---- handled by the entry itself ----
        case FILE_NAME: return fileName(call);
        case FILE_OPEN:
        case FILE_OPEN2: return open(call);
        case FILE_CLOSE: return close(call);
        case FILE_DESTROY: return destroy(call);
        case FILE_CREATE:
            // Any failed create, this refusal included, makes the entry mark the block for
            // rebuilding.
            if (!(call.fcb->declAttributes & VDL_DA_CREATE)) return VDL_E_NO_CREATE;
            if (!recordFitsBuffer(call)) return VDL_E_REACTIVATE;
            return ops::createFile(call.fcb);
        case FILE_LOCKf: return lockRepeated(call);
        case FILE_LOCKfi: return lockWithRetries(call);
        case FILE_SEND: return send(call);
        case FILE_SEQUENCEKEY:
            // Keys are numbered from 1 by their place in the block's array: a sequence key at keys
            // + 2 answers 3. Without one the result is left untouched.
            if (call.fcb->sequenceKey) call.result = static_cast<VdlResult>(call.fcb->sequenceKey - call.fcb->keys) + 1;
            return 0;
        case FILE_CLEAR: return clearBuffers(call);
        case FILE_BUILD:
        case FILE_BUILDKEY:
        case FILE_BUILDINDEX:
        case FILE_PACK: return longOperation(call);
        case DEFERRED_COMPLETE: return deferredComplete(call);
        case GET_ENTRY: call.result = reinterpret_cast<VdlResult>(entryAddress()); return 0;
        // The entry's CallLocks does the locking. Answering 0 matters for DRIVER_LOCK, because the
        // entry gives the write lock back on an error.
        case DRIVER_LOCK:
        case DRIVER_UNLOCK:
        case NOOP_5C:
        case NOOP_5D:
        case NOOP_6C: return 0;
        // The entry builds the bare block before this point when there is none, and releases the
        // block after it despite the error.
        case ACTIVATE_BARE: return VDL_E_NOT_SERVED;
        case KEY_SETPROP: return 0;
        case FILE_SETPROP: return setProperty(call);
        case FILE_GETPROP:
        case KEY_GETPROP: return getProperty(call);
        case FILE_SAVESTATE: return saveState(call);
        case FILE_RESTORESTATE: return restoreState(call);
        case FILE_FREESTATE: return freeState(call);
        case FILE_RECORDSOVER: {
            uint32_t count = 0;
            if (ops::liveRecords(call.fcb, &count) != 0) return 0;
            // Strictly more: with a limit of 10, ten records answer 0 and eleven answer 1. A count
            // that fails answers 0 without an error.
            call.result = count > call.numbers[0] ? 1 : 0;
            return 0;
        }
        // Both codes are listed in returnsString, so the entry pushes the empty text along with
        // the error and the caller still finds a string to pop.
        case 0x4F:
        case 0x60:
            call.hasStringResult = true;
            return VDL_E_NOT_SERVED;

        // ---- positioning: remember what the program asked, then position ----
        case FILE_SETf: case FILE_SETfk: case FILE_SETfl: case FILE_SETk: case FILE_SETkk: case FILE_SETkl:
        case FILE_SETkkl: case FILE_RESETf: case FILE_RESETk:
            noteSet(call);
            return ops::position(call);

        // ---- the format's operations ----
        default: return ops::operation(call);
    }
}

}  // namespace vdl::driver
