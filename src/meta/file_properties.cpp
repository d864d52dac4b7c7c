// FILE_GETPROP for the file itself (n = 0); fields and memos are answered
// in part_properties.cpp.
#include <cstdio>
#include <cstring>

#include "datafile/record_counts.h"
#include "meta/part_properties.h"
#include "meta/properties.h"
#include "meta/property_answer.h"
#include "meta/property_numbers.h"
#include "vdl/program.h"
#include "vdl/runtime.h"

namespace vdl::meta {

namespace {

// Null when the file has no trace. The trace cases in fileItself test for that and then leave
// their answer empty or false.
TraceFile* traceOf(const Drv_FCB* fcb) { return static_cast<TraceFile*>(fcb->trace); }

// Whether `value` is one of the entries of a counted list (a count byte,
// then that many bytes).
bool inCountedList(const uint8_t* list, int32_t value) {
    // With no registration record there is no list, and every code or type then counts as
    // unsupported.
    if (!list) return false;
    // Entries start at index 1, since index 0 is the count. For the list 3, 1, 5, 9 the value 5 is
    // found at i = 2, while 3 is not found because the count byte is never compared. The wide
    // index lets a full count of 255 end the loop.
    for (uint32_t i = 1; i <= list[0]; ++i) {
        if (list[i] == value) return true;
    }
    return false;
}

// The two lists the registration record points at: the operation codes,
// directly followed by the field types.
const uint8_t* operationList(const V21DrvReg* reg) { return reg ? reg->operationList : nullptr; }
// The second list has no pointer of its own and is found by stepping over the first one's count
// byte and entries. With 3 operation codes its count byte lies at offset 4.
const uint8_t* typeList(const V21DrvReg* reg) {
    const uint8_t* ops = operationList(reg);
    return ops ? ops + 1 + ops[0] : nullptr;
}

bool capabilityBit(const V21DrvReg* reg, unsigned bit) { return reg && ((reg->capabilities >> bit) & 1u) != 0; }


// The three numbers of 0x734B, in the calling thread's buffer.
PropertyText recordAddress(const Drv_FCB* fcb) {
    // Kept per thread because the returned answer points into it. The next call on the same thread
    // overwrites the text, so a caller has to use or copy it before then. The longest result is 20
    // + 1 + 10 + 1 + 20 = 52 characters, so 80 bytes cannot be cut short.
    thread_local char buffer[80];
    const void* desc = fcb->fileObject ? fcb->fileObject->recordDesc : nullptr;
    const int n = std::snprintf(buffer, sizeof buffer, "%lld:%u:%lld",
                                static_cast<long long>(reinterpret_cast<intptr_t>(fcb->recordBuffer)),
                                static_cast<unsigned>(fcb->recordLength),
                                static_cast<long long>(reinterpret_cast<intptr_t>(desc)));
    return {buffer, static_cast<uint32_t>(n)};
}

// The result cannot exceed memoCount, so kMemoCount can subtract it without wrapping. With 3 memos
// of which 1 is refused, the two counts answer 2 and 1.
uint32_t refusedMemos(const Drv_FCB* fcb) {
    uint32_t count = 0;
    for (uint32_t i = 0; fcb->memos && i < fcb->memoCount; ++i) {
        if (fcb->memos[i].memoAttributes & VDL_MEMO_REFUSED) ++count;
    }
    return count;
}

// Relies on getFileProperty having cleared *r: a case with nothing to report, and an unknown
// property number, just return 0 and leave the answer empty.
int32_t fileItself(Drv_FCB* fcb, int32_t property, int32_t n, const V21DrvReg* reg, PropertyText* r) {
    using namespace prop;
    const uint32_t state = fcb->stateFlags;
    const uint8_t decl = fcb->declAttributes;
    TraceFile* trace = traceOf(fcb);
    switch (property) {
        case kSequenceKey: {
            // While a deferred run is on, its own key is reported in place of the sequence key.
            // With no key the answer stays empty.
            const Drv_KCB* key = (state & VDL_SF_DEFERRED_RUN) ? fcb->deferredKey : fcb->sequenceKey;
            if (key) *r = addressNumber(key->keyObject);
            return 0;
        }
        case kLogout: *r = signedNumber(Vdl$getLogoutNumber(fcb->fileObject)); return 0;
        case kTraceFile:
            if (trace && trace->Logging()) *r = text(trace->LogName());
            return 0;
        case kWatching: *r = flag(state & VDL_SF_WATCH_400); return 0;
        case kHolding: *r = flag(state & VDL_SF_HOLD_1000); return 0;
        case kDeferred: *r = flag(state & VDL_SF_DEFERRED_RUN); return 0;
        case kProgress:
            *r = unsignedNumber((state & VDL_SF_DEFERRED_RUN) ? fcb->progressPercent : 0u);
            return 0;
        case kDriverName:
            // The name's field in the record is NUL-padded and may be full.
            if (reg) *r = bytes(reg->driverName, static_cast<uint32_t>(strnlen(reg->driverName, sizeof reg->driverName)));
            return 0;
        case kCapability24: *r = flag(capabilityBit(reg, 24)); return 0;
        case kCapability22: *r = flag(capabilityBit(reg, 22)); return 0;
        case kKeyCount: *r = unsignedNumber(fcb->keyCount); return 0;
        case kRefusedMemoCount: *r = unsignedNumber(refusedMemos(fcb)); return 0;
        case kMemoCount: *r = unsignedNumber(fcb->memoCount - refusedMemos(fcb)); return 0;
        case kFieldCount: *r = unsignedNumber(fcb->fieldCount); return 0;
        case kScrambled: *r = flag(decl & VDL_DA_SCRAMBLED); return 0;
        case kDriverString: *r = text(fcb->driverString); return 0;
        case kOwner: *r = text(fcb->ownerString); return 0;
        case kName: *r = text(fcb->fileName); return 0;
        case kSecondName: *r = text(fcb->spareString); return 0;
        case kOem: *r = flag(decl & VDL_DA_OEM); return 0;
        case kReclaim: *r = flag(decl & VDL_DA_REUSE); return 0;
        case kTraceSwitch1: *r = flag(trace && trace->switches[0] != 0); return 0;
        case kTraceSwitch2: *r = flag(trace && trace->switches[1] != 0); return 0;
        case kRecordAddress: *r = recordAddress(fcb); return 0;
        case kRemote: *r = text(fcb->remoteString); return 0;
        // The one property whose lookup can fail. Its error is returned and the answer stays
        // empty.
        case kFileBytes: {
            fcb->runtimeOptions |= 0x01;  // a success clears the program's error
            uint32_t size = 0;
            const int32_t err = datafile::dataFileBytes(fcb, &size);
            if (err == 0) *r = unsignedNumber(size);
            return err;
        }
        case kSupportsOperation: *r = flag(inCountedList(operationList(reg), n)); return 0;
        case kSupportsType: *r = flag(inCountedList(typeList(reg), n)); return 0;
        case kRuntimeWord: *r = flag(fcb->fileObject && fcb->fileObject->runtimeWord != 0); return 0;
        case kThreadPrivate: *r = flag(decl & VDL_DA_THREAD_PRIVATE); return 0;
        case kCreate: *r = flag(decl & VDL_DA_CREATE); return 0;
        default: return 0;
    }
}

}  // namespace

// The sign of n chooses the part: 0 is the file, a positive n is a field and a negative n is memo
// -n, so -2 asks for memo 2. The properties tested by number come before the sign tests because n
// means something else for them.
int32_t getFileProperty(Drv_FCB* fcb, int32_t property, int32_t n, const V21DrvReg* registration,
                        PropertyText* result) {
    *result = {};
    if (!fcb) return 0;
    // This property takes the memo number with either sign, so 2 and -2 both mean memo 2. The
    // value is widened to 64 bits before it is negated, since the lowest 32-bit number has no
    // positive counterpart.
    if (property == prop::kBlobHandle) {
        *result = memoProperty(fcb, property, n < 0 ? -static_cast<int64_t>(n) : n);
        return 0;
    }
    // For 0x7348 and 0x7349 n is the code or type asked about.
    if (n == 0 || property == prop::kSupportsOperation || property == prop::kSupportsType)
        return fileItself(fcb, property, n, registration, result);
    if (n > 0) {
        *result = fieldProperty(fcb, property, n);
        return 0;
    }
    *result = memoProperty(fcb, property, -static_cast<int64_t>(n));
    return 0;
}

}  // namespace vdl::meta
