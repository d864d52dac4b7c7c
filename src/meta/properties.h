// Numbered properties of a file, of its fields, memos and keys, and of the
// driver: what FILE_GETPROP and KEY_GETPROP answer and what FILE_SETPROP
// changes.
//
// The number argument n selects the part: for a file property 0 is the file,
// n > 0 field n (counted from 1 in declaration order), n < 0 memo -n; for a
// key property 0 is the key and n > 0 component n.
//
// A get answers one of four forms: a text held by the control blocks or the
// registration record (a null text answers empty), a decimal number written
// into the calling thread's own number buffer, a flag ("1", or empty when the
// condition does not hold, never "0"), or the bytes of a buffer. An unknown
// property, or a part number out of range, answers empty and is no error; an
// unknown property set changes nothing.
#pragma once

#include <cstdint>

#include "vdl/abi.h"

namespace vdl::meta {

// The answer of a get: an address and a length, (null, 0) for empty. A
// number lives in the calling thread's buffer until its next number.
struct PropertyText {
    const char* address = nullptr;
    uint32_t length = 0;
};

// The property number of its decimal text (leading blanks, a sign, digits;
// anything after the digits is ignored, as the runtime's atoi does).
int32_t propertyNumber(const char* text);

// FILE_GETPROP. Answers the error the property reports (0 for most).
int32_t getFileProperty(Drv_FCB* fcb, int32_t property, int32_t n, const V21DrvReg* registration,
                        PropertyText* result);

// KEY_GETPROP.
int32_t getKeyProperty(const Drv_KCB* key, int32_t property, int32_t n, PropertyText* result);

// FILE_SETPROP with the value (address, length; NUL-terminated). `block` is
// the entry's pointer to the file's block: the change of driver destroys the
// blocks through the runtime and clears it, so that the entry takes the
// file's block afresh. Answers the error the property reports.
int32_t setFileProperty(Drv_FCB** block, int32_t property, int32_t n, const char* value, uint32_t length);

}  // namespace vdl::meta
