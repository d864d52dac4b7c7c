#include "table/table_pack.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/exception_code.h"
#include "common/file_error.h"
#include "common/open_handles.h"
#include "datafile/data_header.h"
#include "datafile/record_slots.h"
#include "memo/free_list_memory.h"
#include "memo/memo_file.h"
#include "memo/memo_header.h"
#include "platform/platform.h"
#include "table/key_build.h"
#include "table/open_file.h"
#include "table/pack_copy.h"
#include "table/pack_replace.h"
#include "vdl/codes.h"
#include "vdl/runtime.h"

namespace vdl::table {

namespace {

using datafile::DataHeader;

// Option bits the program set on the table, kept over the close and reopen.
constexpr uint32_t kOptionFlags = VDL_FF_DELETED_VISIBLE | VDL_FF_SKIP_KEY_COUNT | VDL_FF_MAINTAIN_TIME;
constexpr size_t kCopyChunk = 64 * 1024;

// One new file of the pack under its fixed name (".T00", ".M00"). A file
// left there by a pack that stopped early is removed first (the table's
// data file carries no mark, so it can never be installed), then the name
// is created exclusively: never a file someone else made or a link. Unless
// kept, the file goes again when the pack ends.
class NewFile {
public:
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        close();
        if (created_ && !kept_) platform::removeFile(name_);
    }

    int32_t create(const std::string& name) {
        name_ = name;
        platform::removeFile(name);
        int crt = 0;
        handle_ = platform::openShared(name,
                                       platform::kOpenCreate | platform::kOpenExclusive | platform::kOpenReadWrite |
                                           platform::kOpenBinary,
                                       platform::kDenyWrite, &crt);
        if (handle_ < 0) return VDL_E_BAD_HEADER;
        created_ = true;
        datafile::registerHandle(handle_, name);
        return 0;
    }
    int handle() const { return handle_; }
    int32_t flush() const { return platform::flushFile(handle_) == 0 ? 0 : VDL_E_BAD_HEADER; }
    void close() {
        if (handle_ >= 0) datafile::closeHandle(handle_);
        handle_ = -1;
    }
    void keep(bool kept) { kept_ = kept; }

private:
    std::string name_;
    int handle_ = -1;
    bool created_ = false;
    bool kept_ = false;
};

int32_t writeAll(int handle, const uint8_t* bytes, size_t length, uint64_t offset) {
    const platform::IoResult w = platform::writeAt(handle, bytes, length, offset);
    return w.error == 0 && w.bytes == length ? 0 : VDL_E_BAD_HEADER;
}

class Pack {
public:
    Pack(Drv_FCB* fcb, pack::PackNames names, bool withMemo)
        : fcb_(fcb), names_(std::move(names)), withMemo_(withMemo), old_(datafile::records::header(fcb)) {}
    // The second memo block may be remembered by the memo layer; it lives
    // only as long as the pack. (Nothing here touches the table's blocks:
    // an abandoned pack leaves through here after the program closed them.)
    ~Pack() { memo::forgetFreeList(&second_); }
    Pack(const Pack&) = delete;
    Pack& operator=(const Pack&) = delete;

    int32_t run();

private:
    int32_t createFiles();
    int32_t copyTables();
    int32_t writeNewHeader(uint32_t records, uint8_t* stored);
    int32_t writeOldHeader(bool marked, const uint8_t* newStored);
    int32_t rollBack(int32_t error);
    int32_t reopen();

    Drv_FCB* fcb_;
    pack::PackNames names_;
    bool withMemo_;
    DataHeader old_;
    NewFile data_;
    NewFile memo_;
    Drv_MCB second_{};
    std::vector<pack::SavedKeyHeader> savedKeys_;
};

int32_t Pack::createFiles() {
    if (withMemo_) {
        if (int32_t err = memo_.create(names_.newMemo)) return err;
        // A copy of the file's memo block over the new file: an empty free
        // list, no memo remembered.
        second_ = fcb_->memos[0];
        second_.memoHandle = memo_.handle();
        second_.memoBuffer = nullptr;
        second_.firstBlock = 0;
        second_.memoChecksum = 0;
        memo::initHeader(second_.memoHeader);
        if (int32_t err = writeAll(memo_.handle(), second_.memoHeader, memo::kHeaderSize, 0)) return err;
    }
    return data_.create(names_.newData);
}

// The descriptor tables between the header and the first record, as the
// old file holds them. The header itself is written last.
int32_t Pack::copyTables() {
    int crt = 0;
    const int64_t size = platform::fileSize(fcb_->dataHandle, &crt);
    if (old_.dataOffset < datafile::kHeaderSize || size < 0 || static_cast<uint64_t>(size) < old_.dataOffset)
        return VDL_E_BAD_HEADER;
    std::vector<uint8_t> buffer(std::min<size_t>(kCopyChunk, old_.dataOffset));
    for (uint64_t at = datafile::kHeaderSize; at < old_.dataOffset;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), old_.dataOffset - at));
        const platform::IoResult r = platform::readAt(fcb_->dataHandle, buffer.data(), n, at);
        if (r.error != 0 || r.bytes != n) return VDL_E_BAD_HEADER;
        if (int32_t err = writeAll(data_.handle(), buffer.data(), n, at)) return err;
        at += n;
    }
    return 0;
}

// The new file's header: the old one with the counts of a file without
// deleted records, no lock bit (the close that ends the old file would
// take this process's lock off), stamped.
int32_t Pack::writeNewHeader(uint32_t records, uint8_t* stored) {
    DataHeader h = old_;
    h.recordCount = records;
    h.deletedCount = 0;
    h.firstDeleted = 0;
    h.highestLive = records;
    h.lowestLive = records != 0 ? 1 : 0;
    h.fileAttributes &= static_cast<uint16_t>(~datafile::kAttrLocked);
    h.changeTime = Vdl$CLOCK();
    h.changeDate = Vdl$TODAY();
    uint8_t plain[datafile::kHeaderSize];
    h.encode(plain);
    datafile::headerToDisk(plain, fcb_->ownerString != nullptr, fcb_->scrambleWord, stored);
    return writeAll(data_.handle(), stored, datafile::kHeaderSize, 0);
}

// The old data file's header with the pack mark (or without it again),
// flushed. The header copy takes it too: whatever writes the header later
// (the close, which may also take a lock bit off) keeps the mark.
int32_t Pack::writeOldHeader(bool marked, const uint8_t* newStored) {
    DataHeader h = old_;
    if (marked) pack::setMark(h, pack::PackMark{withMemo_, pack::headerSum(newStored)});
    uint8_t plain[datafile::kHeaderSize];
    uint8_t stored[datafile::kHeaderSize];
    h.encode(plain);
    datafile::headerToDisk(plain, fcb_->ownerString != nullptr, fcb_->scrambleWord, stored);
    std::memcpy(fcb_->headerCopy, plain, sizeof plain);
    if (int32_t err = writeAll(fcb_->dataHandle, stored, sizeof stored, 0)) return err;
    return platform::flushFile(fcb_->dataHandle) == 0 ? 0 : VDL_E_BAD_HEADER;
}

// Before anything is replaced the old table can be had back whole: the
// mark taken off, the key files' headers put back, the new files removed.
// When the mark cannot be taken off, the table is closed and the new files
// stay: the next open finishes the pack if the mark is on disk, and finds
// the old files whole if it is not.
int32_t Pack::rollBack(int32_t error) {
    if (writeOldHeader(false, nullptr) != 0) {
        datafile::closeTable(fcb_);
        return error;
    }
    pack::restoreKeyFiles(savedKeys_);
    data_.keep(false);
    memo_.keep(false);
    return error;
}

int32_t Pack::run() {
    if (int32_t err = createFiles()) return err;
    if (int32_t err = copyTables()) return err;
    uint32_t records = 0;
    const pack::CopyTarget target{data_.handle(), withMemo_ ? &second_ : nullptr};
    if (int32_t err = pack::copyLiveRecords(fcb_, target, &records)) return err;
    uint8_t newStored[datafile::kHeaderSize];
    if (int32_t err = writeNewHeader(records, newStored)) return err;
    if (int32_t err = data_.flush()) return err;
    if (withMemo_) {
        if (int32_t err = memo_.flush()) return err;
    }
    data_.close();
    memo_.close();
    if (platform::syncDirectoryOf(names_.newData) != 0) return VDL_E_BAD_HEADER;

    // The new files are whole on disk. Keys that would name old record
    // numbers are made unreadable first, then the mark commits the pack.
    if (int32_t err = pack::invalidateKeyFiles(fcb_, &savedKeys_)) {
        pack::restoreKeyFiles(savedKeys_);
        return err;
    }
    data_.keep(true);
    memo_.keep(true);
    if (writeOldHeader(true, newStored) != 0) return rollBack(VDL_E_BAD_HEADER);
    bool replacedAny = false;
    if (pack::replaceTableFiles(names_, withMemo_, &replacedAny) != 0) {
        if (!replacedAny) return rollBack(VDL_E_BAD_HEADER);
        // Half replaced: the table cannot go on with its old files, and the
        // next open finishes the replacement.
        datafile::closeTable(fcb_);
        return VDL_E_BAD_HEADER;
    }
    return reopen();
}

// The old files are closed (what the close writes goes to them, no longer
// the table's) and the table opened again on the new ones: the data file
// and the memo file, with the access and sharing it had. The key files
// stay closed: they are rebuilt next.
int32_t Pack::reopen() {
    const uint32_t mode = (fcb_->openFlags & 0x03u) | fcb_->shareFlags;
    const uint32_t options = fcb_->fileFlags & kOptionFlags;
    fcb_->fileFlags &= ~VDL_FF_HEADER_DIRTY;
    datafile::closeTable(fcb_);
    fcb_->fileFlags |= options;
    fcb_->currentRecord = 0;
    fcb_->positionNode = 1;
    std::memset(fcb_->nodeCache, 0, sizeof fcb_->nodeCache);
    if (int32_t err = datafile::openDataFile(fcb_, mode)) return err;
    if (int32_t err = memo::openMemoFile(fcb_, false)) {
        datafile::closeTable(fcb_);
        return err;
    }
    return 0;
}

}  // namespace

int32_t packTable(Drv_FCB* fcb) {
    fcb->currentOp = FILE_PACK;
    return buildAllKeys(fcb);
}

int32_t packRecords(Drv_FCB* fcb) {
    if (fcb->dataHandle < 0) return VDL_E_FILE_OPEN;
    // Nobody else may write the old file while it is copied: what they
    // wrote would be lost with it.
    if (fcb->fileFlags & VDL_FF_READ_ONLY) return VDL_E_ACCESS;
    if (fcb->shareFlags != platform::kDenyWrite && fcb->shareFlags != platform::kDenyAll) return VDL_E_ACCESS;
    // A transaction's before-images name places in the old files, which a
    // rollback would then write into the new ones.
    if (fcb->fileFlags & VDL_FF_IN_TRANSACTION) return VDL_E_ACCESS;
    const DataHeader h = datafile::records::header(fcb);
    if (h.deletedCount == 0) return 0;  // nothing to remove: the files stay as they are
    if (pack::readMark(h)) return VDL_E_BAD_HEADER;

    Drv_MCB* memo = memo::firstMemo(fcb);
    const bool withMemo = memo != nullptr && (h.fileAttributes & datafile::kAttrMemo) && memo->memoSize != 0;
    // A table opened for a build has only its data file open; its memos are
    // copied all the same, so that the memo file loses its dead blocks too.
    if (withMemo && memo->memoHandle < 0) {
        if (int32_t err = memo::openMemoFile(fcb, false)) return err;
    }
    pack::PackNames names;
    if (int32_t err = pack::packNames(fcb, withMemo, &names)) return err;
    // A table whose own files bear the names of the new ones cannot be
    // packed beside itself.
    if (names.newData == names.data || (withMemo && names.newMemo == names.memo)) return VDL_E_BAD_HEADER;
    // A chain the memo layer cannot follow is reported by a throw: the pack
    // stops there with that error, its new files removed, and answers it
    // like any other failure.
    try {
        Pack run(fcb, std::move(names), withMemo);
        return run.run();
    } catch (...) {
        return currentExceptionCode();
    }
}

}  // namespace vdl::table
