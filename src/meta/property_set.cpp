// FILE_SETPROP: the properties a program may change, of the file (n = 0), a
// field (n > 0) or a memo (n < 0).
#include <cstdlib>
#include <cstring>

#include "meta/properties.h"
#include "meta/property_answer.h"
#include "meta/property_numbers.h"
#include "vdl/codes.h"
#include "vdl/program.h"
#include "vdl/runtime.h"

namespace vdl::meta {

namespace {

constexpr uint32_t kExplicitName = 0x01;
constexpr uint32_t kExplicitOwner = 0x02;
constexpr uint32_t kExplicitDriverString = 0x04;

// Progress intervals of a deferred run: the value 1..100 gives 100..1.
constexpr int32_t kFastestProgress = 100;

// The value as a heap C string the blocks own (null without memory).
char* copyOf(const char* value, uint32_t length) {
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (!out) return nullptr;
    if (length) std::memcpy(out, value, length);
    out[length] = '\0';
    return out;
}

// The blocks are packed, so their string members are swapped by value.
char* swapped(char* old, char* fresh) {
    std::free(old);
    return fresh;
}

TraceFile* traceOf(const Drv_FCB* fcb) { return static_cast<TraceFile*>(fcb->trace); }

void setDeclBit(Drv_FCB* fcb, uint8_t bit, const char* value) {
    if (numberOf(value) != 0)
        fcb->declAttributes |= bit;
    else
        fcb->declAttributes &= static_cast<uint8_t>(~bit);
}

// The file name as given, then completed with ".DAT" as activation does; a
// name the completion refuses stays as it was given.
int32_t setFileName(Drv_FCB* fcb, const char* value, uint32_t length) {
    char* name = copyOf(value, length);
    if (!name) return VDL_E_NO_MEMORY;
    fcb->fileName = swapped(fcb->fileName, name);
    fcb->explicitStrings |= kExplicitName;
    if (name[0] == '\0') return 0;
    char completed[260];
    if (_drv_ChkName(name, ".DAT", 0, completed, sizeof completed) != 0) return 0;
    if (char* full = copyOf(completed, static_cast<uint32_t>(std::strlen(completed))))
        fcb->fileName = swapped(fcb->fileName, full);
    return 0;
}

int32_t setOwner(Drv_FCB* fcb, const char* value, uint32_t length) {
    // An empty owner is no owner, as at activation: such a file is not
    // scrambled.
    char* owner = nullptr;
    if (length > 0 && value[0] != '\0') {
        owner = copyOf(value, length);
        if (!owner) return VDL_E_NO_MEMORY;
    }
    fcb->ownerString = swapped(fcb->ownerString, owner);
    fcb->explicitStrings |= kExplicitOwner;
    return 0;
}

int32_t setDriverString(Drv_FCB* fcb, const char* value, uint32_t length) {
    char* options = copyOf(value, length);
    if (!options) return VDL_E_NO_MEMORY;
    fcb->driverString = swapped(fcb->driverString, options);
    fcb->explicitStrings |= kExplicitDriverString;
    return 0;
}

int32_t setDeferral(Drv_FCB* fcb, const char* value) {
    int32_t v = numberOf(value);
    if (v == 0) {
        fcb->stateFlags &= ~VDL_SF_DEFER_NEXT;
        return 0;
    }
    if (v < 1) v = 1;
    if (v > kFastestProgress) v = kFastestProgress;
    fcb->stateFlags |= VDL_SF_DEFER_NEXT;
    fcb->progressInterval = static_cast<int16_t>(kFastestProgress + 1 - v);
    return 0;
}

int32_t setLogout(Drv_FCB* fcb, const char* value) {
    if (!(fcb->stateFlags & VDL_SF_OPEN)) return VDL_E_FILE_OPEN;
    if (numberOf(value) >= 0) return Vdl$addLogoutFile(fcb->fileObject);
    return Vdl$deleteLogoutFile(fcb->fileObject);
}

// Hands the file to another driver: this driver's blocks go first, through
// the runtime, and the entry's pointer to them is cleared so that it takes
// the file's block afresh (there is none until the next call activates one).
int32_t changeDriver(Drv_FCB** block, bool byName, const char* value) {
    Drv_FCB* fcb = *block;
    if (fcb->stateFlags & VDL_SF_OPEN) return VDL_E_NEEDS_CLOSED;
    fileObject* file = fcb->fileObject;
    VDL$FILE_DESTROY(file, Vdl$THREAD());
    *block = nullptr;
    if (byName) return Vdl$CHANGE_FILE(file, value) ? 0 : VDL_E_REMOTE_IN_USE;  // 90: not bound
    Vdl$CHANGE_DRIVER(file, numberOf(value));
    return 0;
}

int32_t setOfFile(Drv_FCB** block, int32_t property, const char* value, uint32_t length) {
    using namespace prop;
    Drv_FCB* fcb = *block;
    TraceFile* trace = traceOf(fcb);
    switch (property) {
        case kLogout: return setLogout(fcb, value);
        case kTraceMessage:
            if (trace && trace->Logging()) trace->Message(value, 1);
            return 0;
        case kTraceFile:
            if (!trace) return 0;
            if (value[0] == '\0')
                trace->StopLogging();
            else
                trace->StartLogging(value);
            return 0;
        case kDeferred: return setDeferral(fcb, value);
        case kDriverName: return changeDriver(block, true, value);
        case kDriverNumber: return changeDriver(block, false, value);
        case kScrambled: setDeclBit(fcb, VDL_DA_SCRAMBLED, value); return 0;
        case kOem: setDeclBit(fcb, VDL_DA_OEM, value); return 0;
        case kName: return setFileName(fcb, value, length);
        case kOwner: return setOwner(fcb, value, length);
        case kDriverString: return setDriverString(fcb, value, length);
        case kTraceSwitch1:
        case kTraceSwitch2:
            if (trace) trace->switches[property == kTraceSwitch1 ? 0 : 1] = static_cast<uint8_t>(numberOf(value));
            return 0;
        default: return 0;
    }
}

int32_t setOfField(Drv_FCB* fcb, int32_t property, int32_t n, const char* value, uint32_t length) {
    if (property != prop::kName || !fcb->fields || static_cast<uint32_t>(n) > fcb->fieldCount) return 0;
    char* name = copyOf(value, length);
    if (!name) return VDL_E_NO_MEMORY;
    Drv_FLD& f = fcb->fields[n - 1];
    f.fieldName = swapped(f.fieldName, name);
    return 0;
}

int32_t setOfMemo(Drv_FCB* fcb, int32_t property, int64_t memo, const char* value, uint32_t length) {
    using namespace prop;
    if (memo <= 0 || !fcb->memos || memo > fcb->memoCount) return 0;
    Drv_MCB& m = fcb->memos[memo - 1];
    switch (property) {
        case kName: {
            char* name = copyOf(value, length);
            if (!name) return VDL_E_NO_MEMORY;
            m.memoExternalName = swapped(m.memoExternalName, name);
            return 0;
        }
        case kMemoText:
        case kMemoText2:
            // Stored the way the runtime stores a string into a memo:
            // through its stack, cut or padded with spaces to the size.
            if ((m.memoAttributes & VDL_MEMO_REFUSED) || !m.memoBuffer) return 0;
            Vdl$PushString(value, length);
            Vdl$PopString(m.memoBuffer, m.memoSize);
            return 0;
        default: return 0;
    }
}

}  // namespace

int32_t setFileProperty(Drv_FCB** block, int32_t property, int32_t n, const char* value, uint32_t length) {
    if (!block || !*block) return 0;
    if (!value) {
        value = "";
        length = 0;
    }
    if (n == 0) return setOfFile(block, property, value, length);
    if (n > 0) return setOfField(*block, property, n, value, length);
    return setOfMemo(*block, property, -static_cast<int64_t>(n), value, length);
}

}  // namespace vdl::meta
