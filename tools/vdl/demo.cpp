/*
 * Loads the driver library and prints what its registration record says: names, capability bits,
 * block sizes, and the lists of operations and field types it supports. Both lists lie in one byte
 * array, each led by its own count, so the second can be found only once the first has been
 * measured. Operation codes are matched against the constants vdl is built with, which lets the
 * output show a name beside each number.
 */
#include "demo.h"

#include <fmt/core.h>

#include "driver_path.h"
#include "vdl/program.h"

namespace vdl::cli {

namespace {

const char* operationName(uint8_t code) {
    switch (code) {
// The macro takes both the case label and the returned text from one identifier, so a name cannot
// drift from its constant. Two constants of equal value would be duplicate case labels and stop
// the build.
#define VDL_OP(name) \
    case vdl::name:  \
        return #name;
        VDL_OP(FILE_ADD) VDL_OP(FILE_BOF) VDL_OP(FILE_BUILD) VDL_OP(FILE_APPEND) VDL_OP(FILE_BUILDINDEX)
        VDL_OP(FILE_BUILDKEY) VDL_OP(FILE_CLOSE) VDL_OP(FILE_COMMIT) VDL_OP(FILE_COPY) VDL_OP(FILE_CREATE)
        VDL_OP(FILE_DELETE) VDL_OP(FILE_DUPLICATEf) VDL_OP(FILE_EMPTY) VDL_OP(FILE_EOF) VDL_OP(FILE_GETk)
        VDL_OP(FILE_GETfl) VDL_OP(FILE_GETkl) VDL_OP(FILE_HOLDf) VDL_OP(FILE_HOLDfi) VDL_OP(FILE_LOCKf)
        VDL_OP(FILE_LOCKfi) VDL_OP(FILE_LOGOUT) VDL_OP(FILE_NAME) VDL_OP(FILE_NEXT) VDL_OP(FILE_OPEN)
        VDL_OP(FILE_PACK) VDL_OP(FILE_POINTERf) VDL_OP(FILE_POINTERk) VDL_OP(FILE_FLUSH) VDL_OP(FILE_PUT)
        VDL_OP(FILE_PREV) VDL_OP(FILE_RECORDSf) VDL_OP(FILE_RECORDSk) VDL_OP(FILE_RELEASE) VDL_OP(FILE_REMOVE)
        VDL_OP(FILE_RENAME) VDL_OP(FILE_ROLLBACK) VDL_OP(FILE_SETf) VDL_OP(FILE_SETfk) VDL_OP(FILE_SETfl)
        VDL_OP(FILE_SETk) VDL_OP(FILE_SETkk) VDL_OP(FILE_SETkl) VDL_OP(FILE_SETkkl) VDL_OP(FILE_OPEN2)
        VDL_OP(FILE_SKIP) VDL_OP(FILE_UNLOCK) VDL_OP(FILE_BYTES) VDL_OP(FILE_PUTfl) VDL_OP(FILE_STREAM)
        VDL_OP(FILE_DUPLICATEk) VDL_OP(FILE_WATCH) VDL_OP(FILE_SEND) VDL_OP(FILE_POSITIONf)
        VDL_OP(FILE_POSITIONk) VDL_OP(FILE_RESETf) VDL_OP(FILE_RESETk) VDL_OP(FILE_SKIPMEMO)
        VDL_OP(FILE_REGETf) VDL_OP(FILE_REGETk) VDL_OP(FILE_SETPROP) VDL_OP(FILE_GETPROP) VDL_OP(KEY_SETPROP)
        VDL_OP(KEY_GETPROP) VDL_OP(FILE_SAVESTATE) VDL_OP(FILE_RESTORESTATE) VDL_OP(FILE_FREESTATE)
#undef VDL_OP
        default:
            // A driver may list a code that has no entry above; its hex value is still printed,
            // with this in place of a name.
            return "?";
    }
}

}  // namespace

int runDemo(const DemoOptions& options) {
    std::string path = driverPath(options.driver);
    std::string error;
    auto driver = Driver::load(path, &error);
    if (!driver) {
        fmt::print(stderr, "vdl: cannot load the driver {}: {}\n", path, error);
        return 1;
    }
    const V21DrvReg* reg = driver->registration();
    fmt::print("driver      {}\n", path);
    fmt::print("name        {}\n", reg->driverName);
    fmt::print("library     {}\n", reg->libraryName);
    fmt::print("format      {}\n", reg->formatName);
    fmt::print("notice      {}\n", reg->notice);
    fmt::print("capability  0x{:08X}\n", reg->capabilities);
    fmt::print("block sizes field {}, key {}, memo {}, file {}\n", reg->fldSize, reg->kcbSize, reg->mcbSize,
               reg->fcbSize);
    // Byte 0 is the count and the codes follow it. With the bytes 2, a, b, 1, c the operations are
    // a and b, the type list starts at index 1 + 2 = 3, and c is its one entry.
    const uint8_t* list = reg->operationList;
    fmt::print("operations  {}\n", list[0]);
    for (int i = 0; i < list[0]; ++i) fmt::print("  0x{:02X} {}\n", list[1 + i], operationName(list[1 + i]));
    const uint8_t* types = list + 1 + list[0];
    fmt::print("field types {}:", types[0]);
    for (int i = 0; i < types[0]; ++i) fmt::print(" {}", types[1 + i]);
    fmt::print("\n");
    return 0;
}

}  // namespace vdl::cli
