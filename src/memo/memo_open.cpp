// The memo file's name, open, close, flush, initialisation and header I/O.
#include <cstring>

#include "common/file_error.h"
#include "common/open_handles.h"
#include "journal/journal_write.h"
#include "memo/free_list_memory.h"
#include "memo/memo_file.h"
#include "memo/memo_header.h"
#include "platform/platform.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::memo {

Drv_MCB* firstMemo(Drv_FCB* fcb) { return fcb->memoCount != 0 && fcb->memos != nullptr ? &fcb->memos[0] : nullptr; }

int32_t memoFileName(const Drv_FCB* fcb, std::string* name) {
    // The name must fit the open-handle registry's field.
    char out[datafile::kRegistryNameSize];
    const int32_t error = _drv_ChkName(fcb->fileName, ".MEM", 1, out, sizeof out);
    if (error != 0) return error;
    *name = out;
    return 0;
}

int32_t openMemoFile(Drv_FCB* fcb, bool create) {
    Drv_MCB* memo = firstMemo(fcb);
    if (memo == nullptr) return 0;
    std::string name;
    const int32_t nameError = memoFileName(fcb, &name);
    if (nameError != 0) return nameError;
    // Creating replaces the data file's open flags, but its share flags still apply below.
    const uint32_t openFlags = create ? platform::kOpenCreate | platform::kOpenTruncate | platform::kOpenReadWrite |
                                            platform::kOpenBinary
                                      : fcb->openFlags;
    int crtError = 0;
    const int handle = datafile::openHandle(name, openFlags, fcb->shareFlags, &crtError);
    // Any open failure answers this one code, whatever crtError holds.
    if (handle < 0) return VDL_E_MEMO;
    // Stored before the header is read, because readMemoHeader and closeMemoFile both take the
    // handle from the memo block.
    memo->memoHandle = handle;
    if (readMemoHeader(memo) != 0) {
        // A file just truncated has no 6 bytes to read. The fresh header is set in memory only,
        // and the file stays empty until initMemoFile writes it.
        if (create) {
            initHeader(memo->memoHeader);
            return 0;
        }
        closeMemoFile(fcb);
        return VDL_E_MEMO;
    }
    return 0;
}

int32_t closeMemoFile(Drv_FCB* fcb) {
    Drv_MCB* memo = firstMemo(fcb);
    if (memo == nullptr || memo->memoHandle < 0) return 0;
    // A later open may be given the same handle number, which the handle check in takeFreeList
    // could not tell from this one, so the entry goes with the handle.
    forgetFreeList(memo);
    const int error = datafile::closeHandle(memo->memoHandle);
    // Set even when the close fails, so the old handle is not used or closed a second time.
    memo->memoHandle = -1;
    return error != 0 ? fileError(error) : 0;
}

int32_t flushMemoFile(Drv_FCB* fcb) {
    Drv_MCB* memo = firstMemo(fcb);
    if (memo == nullptr || memo->memoHandle < 0) return 0;
    const int error = platform::flushFile(memo->memoHandle);
    return error != 0 ? fileError(error) : 0;
}

int32_t initMemoFile(Drv_FCB* fcb) {
    Drv_MCB* memo = firstMemo(fcb);
    if (memo == nullptr) return 0;
    forgetFreeList(memo);
    initHeader(memo->memoHeader);
    // When this write fails the file is not cut, but memoHeader already holds the empty header.
    const int32_t error = writeMemoHeader(fcb, memo);
    if (error != 0) return error;
    const int cut = platform::truncateFile(memo->memoHandle, kHeaderSize);
    return cut != 0 ? fileError(cut) : 0;
}

int32_t readMemoHeader(Drv_MCB* memo) {
    // A header read afresh (open, a shared file's refresh) starts over.
    forgetFreeList(memo);
    // The local image takes a partial read, so memoHeader changes only once all 6 bytes have
    // arrived.
    uint8_t image[kHeaderSize];
    const platform::IoResult r = platform::readAt(memo->memoHandle, image, sizeof image, 0);
    if (r.error != 0) return fileError(r.error);
    if (r.bytes != sizeof image) return VDL_E_ACCESS;
    std::memcpy(memo->memoHeader, image, sizeof image);
    return 0;
}

int32_t writeMemoHeader(Drv_FCB* fcb, Drv_MCB* memo) {
    return journal::write(fcb, memo->memoHandle, memo->memoHeader, kHeaderSize, 0);
}

}  // namespace vdl::memo
