// Operation codes of the driver entry and the error codes it answers.
#ifndef VDL_CODES_H
#define VDL_CODES_H

#include <stdint.h>

#ifdef __cplusplus
namespace vdl {
#endif

// Fixes the numbers a program and the driver agree on. A caller passes one of these operation
// codes as `code` to the driver entry, usually through Vdl$Call or vdl::call, with operands in
// slots or on the string stack. Failures come back as VdlError numbers, thrown inside the driver
// as vdl::Error and read by the program from Vdl$ERRORCODE. The values are spelled out and have
// gaps (0x21 is followed by 0x23), so a new entry must not shift existing ones.
enum VdlOp {
    FILE_ADD = 0x01,
    FILE_BOF = 0x02,
    FILE_BUILD = 0x03,
    FILE_APPEND = 0x04,
    FILE_BUILDINDEX = 0x05,
    FILE_BUILDKEY = 0x06,
    FILE_CLOSE = 0x07,
    FILE_COMMIT = 0x08,
    FILE_COPY = 0x09,
    FILE_CREATE = 0x0A,
    FILE_DELETE = 0x0B,
    FILE_DUPLICATEf = 0x0C,
    FILE_EMPTY = 0x0D,
    FILE_EOF = 0x0E,
    FILE_GETk = 0x0F,
    FILE_GETfl = 0x10,
    FILE_GETkl = 0x11,
    FILE_HOLDf = 0x12,
    FILE_HOLDfi = 0x13,
    FILE_LOCKf = 0x14,
    FILE_LOCKfi = 0x15,
    FILE_LOGOUT = 0x16,
    FILE_NAME = 0x17,
    // Vdl$Call sets runtimeOptions by code: NEXT, PREV, SKIP and the SET and RESET codes get 0x04
    // and 0x20 before the driver runs.
    FILE_NEXT = 0x18,
    FILE_OPEN = 0x19,
    FILE_PACK = 0x1A,
    FILE_POINTERf = 0x1B,
    FILE_POINTERk = 0x1C,
    FILE_FLUSH = 0x1D,
    FILE_PUT = 0x1E,
    FILE_PREV = 0x1F,
    FILE_RECORDSf = 0x20,
    FILE_RECORDSk = 0x21,
    DRIVER_LOCK = 0x23,
    FILE_RELEASE = 0x24,
    FILE_REMOVE = 0x25,
    FILE_RENAME = 0x26,
    DRIVER_UNLOCK = 0x27,
    FILE_ROLLBACK = 0x28,
    FILE_SETf = 0x29,
    FILE_SETfk = 0x2A,
    FILE_SETfl = 0x2B,
    FILE_SETk = 0x2C,
    FILE_SETkk = 0x2D,
    // The number is an ordinal here, but a record in FILE_SETfl and FILE_SETkkl.
    FILE_SETkl = 0x2E,
    FILE_SETkkl = 0x2F,
    FILE_OPEN2 = 0x30,
    FILE_SKIP = 0x31,
    FILE_UNLOCK = 0x32,
    FILE_BYTES = 0x34,
    FILE_PUTfl = 0x36,
    FILE_STREAM = 0x38,
    FILE_DUPLICATEk = 0x39,
    FILE_WATCH = 0x3A,
    FILE_SEND = 0x3C,
    FILE_POSITIONf = 0x3D,
    FILE_POSITIONk = 0x3E,
    FILE_RESETf = 0x3F,
    FILE_RESETk = 0x40,
    FILE_SKIPMEMO = 0x41,
    FILE_REGETf = 0x42,
    FILE_REGETk = 0x43,
    FILE_SETPROP = 0x47,
    FILE_GETPROP = 0x48,
    FILE_SEQUENCEKEY = 0x49,
    NOOP_4A = 0x4A,
    FILE_CLEAR = 0x52,
    DEFERRED_COMPLETE = 0x54,
    KEY_SETPROP = 0x55,
    KEY_GETPROP = 0x56,
    GET_ENTRY = 0x5B,
    NOOP_5C = 0x5C,
    NOOP_5D = 0x5D,
    FILE_RECORDSOVER = 0x5F,
    // Vdl$Call does not clear the error state for this code, so the program's last error survives
    // the save.
    FILE_SAVESTATE = 0x62,
    FILE_RESTORESTATE = 0x63,
    FILE_FREESTATE = 0x66,
    FILE_DESTROY = 0x68,
    ACTIVATE_BARE = 0x6B,
    NOOP_6C = 0x6C
};

/* Error codes answered by the driver (the runtime's numbers). */
enum VdlError {
    // check() returns quietly for 0 and throws for any other value.
    VDL_OK = 0,
    VDL_E_NO_FILE = 2,          /* no such file (also: no transaction log) */
    // Also stands for C library errors of 19 or more: a full disk (ENOSPC, 28) is posted as 5, and
    // Vdl$LastOsFailure tells such cases apart.
    VDL_E_ACCESS = 5,           /* access denied / general file failure */
    VDL_E_NO_MEMORY = 8,
    VDL_E_LOCKED = 32,
    VDL_E_END = 33,             /* no further record in the sequence */
    VDL_E_NOT_FOUND = 35,
    VDL_E_BAD_HEADER = 36,
    VDL_E_FILE_OPEN = 37,
    VDL_E_KEY_NOT_OPEN = 38,
    VDL_E_DUPLICATE = 40,
    VDL_E_HELD = 43,
    VDL_E_NO_NAME = 45,         /* file name missing, or too long for the
                                   fixed name fields */
    VDL_E_BAD_KEY = 46,
    VDL_E_REACTIVATE = 47,
    VDL_E_JOURNAL = 48,
    VDL_E_NEEDS_CLOSED = 52,
    VDL_E_NO_CREATE = 54,
    VDL_E_LOG_EXISTS = 56,
    VDL_E_SHARED_STATUS = 63,
    VDL_E_REPLAY = 65,
    VDL_E_MEMO = 73,
    VDL_E_LAYOUT = 75,
    VDL_E_NO_INDEX_COMPONENTS = 76,
    VDL_E_NO_STATE = 78,
    // Vdl$Call posts this itself when the file has no driver bound.
    VDL_E_NOT_SERVED = 80,
    VDL_E_NO_KEY_BLOCK = 81,
    VDL_E_KEY_TOO_LONG = 88,
    VDL_E_WATCH_CHANGED = 89,
    VDL_E_REMOTE_IN_USE = 90,
    VDL_E_CANCELLED = 93,
    VDL_E_REMOTE_DRIVER = 95,
    VDL_E_REMOTE = 96,
    VDL_E_SHORT_WRITE = 329,
    VDL_E_SHORT_READ = 330,
    // Being non-zero, it still makes check() throw.
    VDL_E_GAVE_UP = -1          /* never posted */
};

#ifdef __cplusplus
}  // namespace vdl
#endif

#endif
