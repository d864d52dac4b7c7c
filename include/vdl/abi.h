// Binary interface between the host runtime and the driver.
//
// The host runtime describes a declared FILE with a `fileObject`; the driver
// keeps its per-file state in control blocks that the runtime may step
// through with the sizes published in the registration record. Every block is
// packed (no alignment gaps). In 32-bit builds the sizes below are exactly the
// ones the host expects; 64-bit builds widen the pointers and publish their
// real sizes instead.
#ifndef VDL_ABI_H
#define VDL_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Drv_FCB Drv_FCB;
typedef struct Drv_KCB Drv_KCB;
typedef struct Drv_MCB Drv_MCB;
typedef struct Drv_FLD Drv_FLD;
typedef struct fileObject fileObject;

#pragma pack(push, 1)

/* ---- Runtime-side objects (owned by the runtime, read by the driver) ---- */

/* A text handed over by the runtime: length -1 means a NUL-terminated C
 * string, -2 means the first byte holds the length and the text follows. */
typedef struct VdlText {
    const char* address;
    int32_t length;
} VdlText;

#define VDL_TEXT_CSTRING (-1)
#define VDL_TEXT_COUNTED (-2)

/* One descriptor of the runtime's record description. Descriptor 0 is the
 * record itself (a group); descriptors 1..n are the fields in declaration
 * order, depth first (a group is followed by its members). */
typedef struct VdlFieldDesc {
    const char* firstName;      /* may be empty, never null */
    const char* secondName;     /* may be empty, never null */
    uint32_t dimensionCount;    /* 0 without dimensions, at most 4 */
    uint32_t dimensions[4];
    uint32_t elementSize;       /* bytes of one element */
    uint8_t typeCode;           /* runtime type code (22 group) */
    uint32_t offset;            /* offset in the record */
    uint8_t decimalPlaces;      /* packed decimal only */
    const char* picture;        /* picture text of a string, may be empty */
    uint32_t groupFieldCount;   /* group: number of descriptors inside it,
                                   nested ones included */
    uint8_t overlays;           /* the declaration places this field over an
                                   earlier field's bytes */
} VdlFieldDesc;

typedef struct VdlRecordDesc {
    uint32_t descriptorCount;           /* including descriptor 0 */
    const VdlFieldDesc* descriptors;
} VdlRecordDesc;

/* Key declaration attribute word. */
#define VDL_KEY_DUPLICATES 0x0001u
#define VDL_KEY_ATTR_0002 0x0002u
#define VDL_KEY_NOCASE 0x0004u
#define VDL_KEY_ATTR_0008 0x0008u
#define VDL_KEY_ATTR_0010 0x0010u
#define VDL_KEY_INDEX 0x4000u

typedef struct VdlKeyDecl {
    VdlText externalName;
    VdlText label;
    Drv_KCB* block;             /* receives the key's control block */
    uint16_t attributes;
    uint8_t componentCount;
    const int32_t* components;  /* field numbers counted from 1; negative =
                                   descending */
    fileObject* file;           /* back to the declaring FILE (runtime use) */
    uint32_t runtimeWord;       /* a word the runtime keeps for the key; the
                                   driver only reports it (key property
                                   0x7326) */
} VdlKeyDecl;

#define VDL_MEMO_BINARY 0x02u
#define VDL_MEMO_REFUSED 0x04u

typedef struct VdlMemoDecl {
    VdlText externalName;
    VdlText label;
    char* buffer;               /* receives the memo buffer */
    Drv_MCB* block;             /* receives the memo's control block */
    uint8_t memoNumber;         /* written by the driver, counted from 1 */
    uint8_t attributes;
    uint32_t size;
} VdlMemoDecl;

/* fileObject attribute byte */
#define VDL_FO_ENCRYPTED 0x02u
#define VDL_FO_CREATE 0x04u
#define VDL_FO_ATTR_08 0x08u
#define VDL_FO_THREAD_PRIVATE 0x10u
#define VDL_FO_OEM 0x20u
#define VDL_FO_ATTR_40 0x40u
/* fileObject second attribute byte */
#define VDL_FO2_REMOTE 0x01u
#define VDL_FO2_NO_TRACE 0x02u

struct fileObject {
    Drv_FCB* block;             /* guarded by the driver's file-block lock */
    VdlText name;
    VdlText driverString;
    VdlText owner;
    uint8_t* recordBuffer;
    uint32_t recordLength;
    const VdlRecordDesc* recordDesc;
    VdlKeyDecl* keys;
    uint8_t keyCount;
    VdlMemoDecl* memos;
    uint8_t memoCount;
    uint8_t attributes;
    uint8_t attributes2;
    uint32_t notify;            /* non-zero: tell the runtime of opens/closes */
    void* runtimeData;          /* the runtime's own bookkeeping */
    uint32_t runtimeWord;       /* a word the runtime keeps for the file; the
                                   driver only reports whether it is set
                                   (property 0x7352) */
};

/* ---- Driver control blocks ---- */

/* One key component: the field and a (recorded, unused) descending mark. */
typedef struct Drv_Component {
    Drv_FLD* field;
    uint32_t descending;
} Drv_Component;

struct Drv_FLD {
    uint8_t fieldType;
    uint32_t fieldOffset;
    char* fieldName;
    char* fieldFirstName;
    char* fieldSecondName;
    uint32_t groupFieldCount;
    uint32_t elementCount;
    uint32_t fieldSize;
    uint32_t overlaid;
    uint32_t overlaidIndex;
    uint32_t fieldNumber;
    uint8_t nameFromFirst;
    union {
        struct {
            uint8_t places;
            uint8_t bytesPerElement;
        } decimal;
        struct {
            uint32_t length;
            char* picture;
        } string;
    } typeInfo;
};

struct Drv_KCB {
    /* generic part */
    Drv_FCB* owner;
    char* keyFileName;
    char* keyLabel;
    Drv_Component* components;
    uint32_t componentCount;
    uint8_t keyAttributes;
    uint32_t keyIndex;
    VdlKeyDecl* keyObject;
    /* format part */
    uint8_t headerImage[512];
    uint8_t keyState;
    uint8_t keyNumber;
    int32_t keyHandle;
    uint8_t keyLength;
    uint32_t leafHint;
    uint32_t headerReadTime;
    uint8_t* rootCache;
    uint8_t descriptorStale;
    uint8_t currentEntry[249];
    uint8_t currentEntryNull;   /* the current record has no entry: all its
                                   components are null */
    uint8_t reserved[3];
};

/* Drv_KCB keyAttributes */
#define VDL_KA_DUPLICATES 0x01u
#define VDL_KA_NOCASE 0x04u
#define VDL_KA_INDEX 0x20u
#define VDL_KA_INDEX_NO_COMPONENTS 0x40u

struct Drv_MCB {
    /* generic part */
    char* memoExternalName;
    char* memoName;
    char* memoBuffer;
    uint32_t memoSize;
    uint32_t memoAttributes;
    Drv_FCB* owner;
    VdlMemoDecl* memoObject;
    /* format part */
    uint8_t memoHeader[6];
    int32_t memoHandle;
    uint32_t firstBlock;
    uint16_t memoChecksum;
};

struct Drv_FCB {
    /* generic part */
    char* fileName;
    char* spareString;
    char* ownerString;
    char* driverString;
    uint8_t declAttributes;
    uint8_t* recordBuffer;
    uint32_t recordLength;
    Drv_MCB* memos;
    uint32_t memoCount;
    Drv_KCB* keys;
    uint32_t keyCount;
    Drv_FLD* fields;
    uint32_t fieldCount;
    uint32_t openMode;
    uint32_t lastPositionOp;
    uint32_t lastPositionError;
    uint32_t lastOp;
    uint32_t runtimeOptions;
    uint32_t stateFlags;
    uint32_t explicitStrings;
    uint32_t lastError;
    void* trace;                /* the file's TraceFile */
    uint8_t needsReactivation;
    uint32_t deferredOp;
    Drv_KCB* deferredKey;
    char* deferredComponents;
    int16_t progressInterval;
    uint16_t progressPercent;
    char* remoteString;
    const void* registration;
    struct fileObject* fileObject;
    Drv_KCB* sequenceKey;
    uint8_t* sequencePosition;
    uint32_t sequencePositionLength;
    uint8_t* resyncPosition;
    uint32_t resyncPositionLength;
    uint8_t* resetPosition;
    uint32_t resetPositionLength;
    uint32_t holdSeconds;
    VdlKeyDecl* setFileKeyObject;
    uint32_t setArgument;
    uint8_t refreshRequested;
    /* format part */
    uint32_t currentOp;
    uint8_t headerCopy[85];
    uint32_t fileFlags;         /* 24 bits used */
    uint8_t currentPrefix[5];
    int32_t dataHandle;
    uint16_t scrambleWord;
    uint32_t currentRecord;
    uint32_t holdWait;
    uint32_t heldRecord;
    Drv_KCB* positionKey;
    uint8_t* positionEntry;
    uint32_t positionRecord;
    uint32_t positionStamp;
    uint16_t positionIndex;
    uint32_t positionNode;
    uint32_t seenChangeTime;
    uint32_t seenChangeDate;
    uint8_t nodeCache[512];
    uint32_t recoverSeconds;
    uint8_t* watchCopy;
    uint32_t watchRecord;
    uint32_t reclaimNext;
    int32_t duplicatesHandle;
    uint32_t lastDuplicate;
    uint32_t openFlags;
    uint32_t shareFlags;
    uint8_t reserved[11];
};

/* Drv_FCB declAttributes */
#define VDL_DA_SCRAMBLED 0x01u
#define VDL_DA_CREATE 0x02u
#define VDL_DA_REUSE 0x04u
#define VDL_DA_THREAD_PRIVATE 0x08u
#define VDL_DA_OEM 0x10u
#define VDL_DA_ATTR_20 0x20u

/* Drv_FCB stateFlags (the runtime's view) */
#define VDL_SF_OPEN 0x0001u
#define VDL_SF_RECORD_READ 0x0002u
#define VDL_SF_STREAMING 0x0008u
#define VDL_SF_LOCKED 0x0010u
#define VDL_SF_WRITABLE 0x0040u
#define VDL_SF_DENY_WRITE 0x0080u
#define VDL_SF_WATCH_200 0x0200u
#define VDL_SF_WATCH_400 0x0400u
#define VDL_SF_HOLD_800 0x0800u
#define VDL_SF_HOLD_1000 0x1000u
#define VDL_SF_DEFERRED_RUN 0x4000u
#define VDL_SF_DEFER_NEXT 0x8000u

/* Drv_FCB fileFlags (the driver's private state) */
#define VDL_FF_CURRENT_VALID 0x000001u
#define VDL_FF_FORWARD 0x000002u
#define VDL_FF_BACKWARD 0x000004u
#define VDL_FF_FLUSH_EACH 0x000008u
#define VDL_FF_HEADER_DIRTY 0x000010u
#define VDL_FF_HOLD_REQUESTED 0x000020u
#define VDL_FF_LOCKED_HERE 0x000040u
#define VDL_FF_SHARED 0x000080u
#define VDL_FF_READ_ONLY 0x000100u
#define VDL_FF_IN_TRANSACTION 0x000200u
#define VDL_FF_SKIP_MEMOS 0x000400u
#define VDL_FF_MEMOS_NOT_READ 0x000800u
#define VDL_FF_HEADER_LOCK_HELD 0x001000u
#define VDL_FF_WATCH_NEXT 0x002000u
#define VDL_FF_DELETED_VISIBLE 0x004000u
#define VDL_FF_RESEARCH_POSITION 0x008000u
#define VDL_FF_SKIP_KEY_COUNT 0x010000u
#define VDL_FF_MAINTAIN_TIME 0x020000u

/* ---- Registration record ---- */

/* Addresses in the record are pointer-sized: 4 bytes (and the host's 191-byte
 * layout) in 32-bit builds, 8 bytes in 64-bit builds. */
typedef void* VdlEntryFnPtr;

typedef struct V21DrvReg {
    char driverName[21];
    char libraryName[13];
    char notice[41];
    char formatName[31];
    VdlEntryFnPtr entry;        /* address of VANDREL */
    uint32_t capabilities;
    uint8_t capabilityBytes[28];
    uint32_t fldSize;
    uint32_t kcbSize;
    uint32_t mcbSize;
    uint32_t fcbSize;
    uint8_t zero[12];
    const uint8_t* operationList;   /* the supported-operation list */
    char companionLibrary[13];
    void* interfaceFactory;
} V21DrvReg;

#pragma pack(pop)

/* Argument slots: pointer-sized, so that a slot can carry a key object on
 * 64-bit builds; exactly 32 bits on 32-bit builds. */
typedef uintptr_t VdlSlot;
/* The entry's result value: 32 bits of meaning (a count, a flag, a record
 * number), pointer-sized so that addresses survive on 64-bit builds. */
typedef uintptr_t VdlResult;

/* The calling convention of the entry and of every runtime service the
 * driver calls: the C convention of the platform (on 32-bit Windows cdecl:
 * arguments pushed right to left, the caller removes them, the result in
 * EAX), and C linkage. On Windows cdecl names carry no "@n" suffix, so the
 * DLL exports VANDREL and V21$DrvReg under exactly those names. */
#if defined(_WIN32) && !defined(_WIN64)
#define VDL_CALL __cdecl
#else
#define VDL_CALL
#endif

typedef VdlResult (VDL_CALL *VdlEntryFn)(uint32_t code, fileObject* file, VdlSlot* args);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && defined(_WIN32) && !defined(VDL_BUILDING_RUNTIME)
/* Each Windows module links its own copy of the C++ runtime and of the
 * unwinder, so that it needs only the system's DLLs. Exceptions the
 * runtime's DLL throws through this module's frames (the run-time error
 * report, a refused declaration) are unwound by that DLL's unwinder
 * (runtime/module_unwind.cpp), which hands this module's catch handlers
 * their registers through this module's copy; that copy fills its register
 * tables the first time it unwinds anything itself. So every module throws
 * and catches one exception when it starts. */
namespace vdl::detail {
inline const bool unwinderPrimed = [] {
    try {
        throw 0;
    } catch (int) {
    }
    return true;
}();
}  /* namespace vdl::detail */
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(Drv_FLD) == 50, "Drv_FLD size");
static_assert(sizeof(Drv_KCB) == 814, "Drv_KCB size");
static_assert(sizeof(Drv_MCB) == 44, "Drv_MCB size");
static_assert(sizeof(Drv_FCB) == 856, "Drv_FCB size");
static_assert(sizeof(V21DrvReg) == 191, "registration record size");
/* members of the generic part that the host reads itself */
static_assert(__builtin_offsetof(Drv_FCB, declAttributes) == 16, "declAttributes");
static_assert(__builtin_offsetof(Drv_FCB, recordBuffer) == 17, "recordBuffer");
static_assert(__builtin_offsetof(Drv_FCB, openMode) == 49, "openMode");
static_assert(__builtin_offsetof(Drv_FCB, runtimeOptions) == 65, "runtimeOptions");
static_assert(__builtin_offsetof(Drv_FCB, stateFlags) == 69, "stateFlags");
static_assert(__builtin_offsetof(Drv_FCB, lastError) == 77, "lastError");
static_assert(__builtin_offsetof(Drv_FCB, trace) == 81, "trace");
static_assert(__builtin_offsetof(Drv_FCB, fileObject) == 110, "fileObject");
static_assert(__builtin_offsetof(Drv_FCB, refreshRequested) == 154, "refreshRequested");
static_assert(__builtin_offsetof(Drv_FCB, currentOp) == 155, "format part");
static_assert(__builtin_offsetof(Drv_KCB, keyObject) == 25, "keyObject");
static_assert(__builtin_offsetof(Drv_KCB, headerImage) == 29, "KCB format part");
static_assert(__builtin_offsetof(Drv_MCB, memoHeader) == 28, "MCB format part");
static_assert(__builtin_offsetof(Drv_FLD, typeInfo) == 42, "FLD type part");
static_assert(__builtin_offsetof(V21DrvReg, entry) == 106, "entry");
static_assert(__builtin_offsetof(V21DrvReg, operationList) == 170, "operation list");
static_assert(__builtin_offsetof(V21DrvReg, interfaceFactory) == 187, "factory");
#endif
#endif

#endif
