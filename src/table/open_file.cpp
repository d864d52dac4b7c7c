#include "table/open_file.h"

#include "common/file_error.h"
#include "datafile/declaration_check.h"
#include "datafile/header_lock.h"
#include "table/key_files_open.h"
#include "table/pack_replace.h"
#include "common/open_handles.h"
#include "common/scramble.h"
#include "memo/memo_file.h"
#include "platform/platform.h"
#include "vdl/codes.h"

namespace vdl::datafile {

namespace {

constexpr uint32_t kAccessBits = 0x03;

int32_t failClosed(Drv_FCB* fcb, int32_t err) {
    closeTable(fcb);
    return err;
}

}  // namespace

namespace {

int32_t openDataFileOnce(Drv_FCB* fcb, uint32_t mode) {
    fcb->fileFlags |= VDL_FF_FLUSH_EACH;
    fcb->openFlags = (mode & kAccessBits) | platform::kOpenBinary;
    if ((mode & kAccessBits) == 0) fcb->fileFlags |= VDL_FF_READ_ONLY;
    fcb->shareFlags = mode & ~kAccessBits;
    if (fcb->shareFlags == platform::kDenyNone) fcb->fileFlags |= VDL_FF_SHARED;

    int crt = 0;
    bool tooLong = false;
    fcb->dataHandle = openHandle(fcb->fileName ? fcb->fileName : "", fcb->openFlags, fcb->shareFlags, &crt, &tooLong);
    if (fcb->dataHandle < 0) return failClosed(fcb, tooLong ? VDL_E_NO_NAME : fileError(crt));

    fcb->scrambleWord = fcb->ownerString ? deriveScrambleWord(fcb->ownerString) : 0;
    // The refresh in open mode also recovers a file that looks abandoned: a
    // transaction its log names is rolled back and a dead owner's lock bit
    // cleared (see header_lock.cpp).
    int32_t err = refreshHeader(fcb, Refresh::Open);
    if (err) return failClosed(fcb, err);
    err = checkDeclaration(fcb);
    if (err) return failClosed(fcb, err);
    return 0;
}

}  // namespace

int32_t openDataFile(Drv_FCB* fcb, uint32_t mode) {
    const uint32_t flagsBefore = fcb->fileFlags;  // options set before the open
    int32_t err = openDataFileOnce(fcb, mode);
    if (err || !table::pack::interruptedPack(fcb)) return err;
    // A pack stopped after it had committed to its new files: they are put
    // in place and opened instead. The old data file is never used.
    closeTable(fcb);
    if ((err = table::pack::finishInterruptedPack(fcb)) != 0) return err;
    fcb->fileFlags = flagsBefore;
    err = openDataFileOnce(fcb, mode);
    if (err == 0 && table::pack::interruptedPack(fcb)) return failClosed(fcb, VDL_E_BAD_HEADER);
    return err;
}

int32_t openTable(Drv_FCB* fcb, uint32_t mode) {
    int32_t err = openDataFile(fcb, mode);
    if (err) return err;
    err = memo::openMemoFile(fcb, false);
    if (err) return failClosed(fcb, err);
    err = openKeyFiles(fcb);
    if (err) return failClosed(fcb, err);
    return 0;
}

}  // namespace vdl::datafile
