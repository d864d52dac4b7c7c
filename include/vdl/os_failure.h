/* What the operating system refused during a call of the driver.
 *
 * The driver posts the runtime's error numbers, and those fold many system
 * errors into one: every C library error number of 19 or more is posted as
 * 5, so a full disk and a refused access read the same. Besides its entry
 * the driver library exports one query, reached like the entry through the
 * loaded library (dlsym on the library's handle):
 *
 *   auto query = reinterpret_cast<VdlOsFailureFn>(dlsym(handle, VDL_OS_FAILURE_EXPORT));
 *   VdlOsFailure failure;
 *   if (query && query(&failure)) ...  // failure.osErrno, .call, .path
 *
 * It tells the last system call that failed in the calling thread's last
 * call of the driver (the record starts empty with each call a program
 * makes; calls the driver makes of itself meanwhile belong to that call). A
 * call that failed for reasons of its own, with no system call failing,
 * leaves it empty; an operation that met a failure it could work around
 * (a lock held for a moment) may still show that failure, so a reader
 * compares `error` with the error the call posted before relying on it. */
#ifndef VDL_OS_FAILURE_H
#define VDL_OS_FAILURE_H

#include <stdint.h>

#define VDL_OS_FAILURE_EXPORT "Vdl$LastOsFailure"
#define VDL_OS_FAILURE_PATH_SIZE 4096

typedef struct VdlOsFailure {
    int32_t osErrno; /* errno of this system; 0 when no system call failed */
    int32_t error;   /* the C library error number the driver was given for it */
    /* What was asked of the system: "open", "create", "read", "write",
     * "size", "truncate", "flush", "sync directory", "close", "remove",
     * "rename", "replace", "copy", "lock", "unlock", "temporary"; "share"
     * when another open's sharing mode refused the open. */
    char call[16];
    /* The file, as the driver named it; a longer name is cut to fit and
     * ends in "...". Empty when the handle was not the driver's. */
    char path[VDL_OS_FAILURE_PATH_SIZE];
} VdlOsFailure;

/* Fills *failure and answers 1 when a system call failed, else clears it
 * and answers 0. */
typedef int32_t (*VdlOsFailureFn)(VdlOsFailure* failure);

#endif
