/*
 * Tells the entry how to decode a call from its code alone: whether the first argument slot is a
 * key, how many number slots follow, how many strings to pop and whether to push one. No state is
 * kept, and an unlisted code carries none of these.
 */
#include "driver/arguments.h"

#include "vdl/codes.h"

namespace vdl::driver {

bool takesKey(uint32_t code) {
    switch (code) {
        case 0x05: case 0x06: case 0x0F: case 0x11: case 0x1C: case 0x21: case 0x22: case 0x2A: case 0x2C:
        case 0x2D: case 0x2E: case 0x2F: case 0x39: case 0x3E: case 0x40: case 0x43: case 0x55: case 0x56:
        case 0x59:
            return true;
        default:
            return false;
    }
}

int numberCount(uint32_t code) {
    switch (code) {
        case FILE_GETfl: case FILE_GETkl: case FILE_HOLDfi: case FILE_LOCKfi: case FILE_OPEN: case FILE_SETfl:
        case FILE_SETkl: case FILE_SETkkl: case FILE_OPEN2: case FILE_SKIP: case FILE_PUTfl: case FILE_SETPROP:
        case FILE_GETPROP: case FILE_CLEAR: case KEY_SETPROP: case KEY_GETPROP: case FILE_RECORDSOVER:
        case FILE_SAVESTATE: case FILE_FREESTATE: case FILE_DESTROY:
            return 1;
        case FILE_RESTORESTATE:
            return 2;
        default:
            return 0;
    }
}

// Checked for unserved codes too: the entry pops this many before the operation runs, and a wrong
// count would leave the runtime's string stack unbalanced.
int stringCount(uint32_t code) {
    switch (code) {
        case 0x22: case 0x47: case 0x4E: case 0x55:
            return 2;
        case 0x05: case 0x09: case 0x26: case 0x3C: case 0x3F: case 0x40: case 0x42: case 0x43: case 0x48:
        case 0x4F: case 0x56: case 0x58: case 0x59: case 0x5A: case 0x61:
            return 1;
        default:
            return 0;
    }
}

// A listed code gets its push even when the call fails.
bool returnsString(uint32_t code) {
    switch (code) {
        case 0x17: case 0x3C: case 0x3D: case 0x3E: case 0x48: case 0x4F: case 0x56: case 0x60:
            return true;
        default:
            return false;
    }
}

}  // namespace vdl::driver
